// Records of point formats 0 to 3 for the LAZ tests, every field written at its offset, with
// values that exercise each item's paths: scan-line walks and far jumps, returns of pulses of 1
// to 3, changing and repeated attributes, GPS times regular and jumping, grey and coloured RGB.
#ifndef LAZ_RECORDS_H
#define LAZ_RECORDS_H

#include "las_bytes.h"

namespace lazt {

using fixture::put;

// A deterministic sequence for the fixtures' field values.
struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

// `count` records of point format 0 to 3 with `extra` bytes, fields at their offsets: X, Y, Z
// at 0, 4, 8 walking like a scan line, intensity 12, return byte 14 (returns of pulses of 1 to
// 3), classification 15, scan angle 16, user data 17, point source 18; GPS time at 20 (formats
// 1, 3); red, green, blue at 20 (format 2) or 28 (format 3), grey or coloured; extra bytes last.
inline fixture::Bytes make_records(int format, uint16_t extra, uint32_t count, uint64_t seed) {
    const uint16_t length = static_cast<uint16_t>(fixture::record_length(format) + extra);
    fixture::Bytes b(static_cast<size_t>(count) * length, 0);
    Lcg r{seed};
    // Unsigned, so that the walks wrap as the format's 32-bit integers do.
    uint32_t x = 1000000, y = static_cast<uint32_t>(-2000000), z = 5000;
    double t = 305000.25;
    uint32_t ret = 1, of = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = static_cast<size_t>(i) * length;
        x += r.next() % 200 - 50;
        y += r.next() % 30 - 15;
        z += r.next() % 400 - 200;
        if (r.next() % 50 == 0) x -= 1u << 30;  // a jump far along
        if (ret >= of) { ret = 1; of = 1 + r.next() % 3; } else ++ret;
        put<uint32_t>(b, at, x);
        put<uint32_t>(b, at + 4, y);
        put<uint32_t>(b, at + 8, z);
        put<uint16_t>(b, at + 12, static_cast<uint16_t>(r.next() % 4 == 0 ? r.next() : 300 + ret));
        b[at + 14] = static_cast<uint8_t>(ret | (of << 3) | ((i / 40) % 2 << 6) | (r.next() % 90 == 0 ? 0x80 : 0));
        b[at + 15] = static_cast<uint8_t>(r.next() % 5 == 0 ? r.next() % 20 : 2);
        b[at + 16] = static_cast<uint8_t>(static_cast<int8_t>(static_cast<int>(i % 60) - 30));
        b[at + 17] = static_cast<uint8_t>(r.next() % 30 == 0 ? r.next() : 7);
        put<uint16_t>(b, at + 18, static_cast<uint16_t>(i < count / 2 ? 17 : 65535 - i / 100));
        size_t rgb = 20;
        if (format == 1 || format == 3) {
            const uint32_t kind = r.next() % 20;
            if (kind == 0) t += 1e6;          // beyond 32 bits of the double's integer
            else if (kind == 1) t -= 0.5;     // backwards
            else if (kind > 4) t += 1e-5;     // the regular step
            put<double>(b, at + 20, t);
            rgb = 28;
        }
        if (format >= 2) {
            const uint16_t grey = static_cast<uint16_t>(r.next() % 3 == 0 ? r.next() : 0x4040);
            const bool colour = r.next() % 2 == 0;
            put<uint16_t>(b, at + rgb, grey);
            put<uint16_t>(b, at + rgb + 2, colour ? static_cast<uint16_t>(grey + r.next() % 600) : grey);
            put<uint16_t>(b, at + rgb + 4, colour ? static_cast<uint16_t>(grey - r.next() % 900) : grey);
        }
        for (uint16_t k = 0; k < extra; ++k)
            b[at + length - extra + k] = static_cast<uint8_t>(k == 0 ? i : r.next() % 4);
    }
    return b;
}

}  // namespace lazt

#endif
