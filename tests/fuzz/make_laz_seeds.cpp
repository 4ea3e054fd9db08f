// Writes the seed corpus of the laz_decode harness into the folder given: small LAZ files of
// every point format 0 to 3 and 6 to 8 (with extra bytes too), in one chunk and in several,
// through the library's writer. The LAS headers and records are built byte by byte; run it again after
// changing it and commit the result (make_corpus.py writes the other harnesses' seeds).
#include "laz/laz.h"
#include "laz_bytes.h"

#include <algorithm>
#include <cstdio>
#include <string>

using fixture::Bytes;
using fixture::put;

namespace {

// The seed tables fill this by position. extra is the number of bytes per record beyond the
// format's own, and chunk is the number of points per chunk, so a chunk above count gives a single
// chunk.
struct Seed { const char* name; int format; uint16_t extra; uint32_t count, chunk; };

// The header and VLR as given, then the records through the library's writer.
bool write_seed(const std::string& path, const Bytes& head, const Seed& s, uint16_t length, const Bytes& records) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    // The header and VLR must be in the file before the writer is opened, since the compressed
    // points follow them.
    std::fwrite(head.data(), 1, head.size(), f);
    LazInfo info;
    laz_info_for_format(static_cast<uint8_t>(s.format), length, info);
    // Must equal the chunk size already written in the head's VLR, because a reader splits the
    // points into chunks by that figure.
    info.chunk_size = s.chunk;
    LazWriter w;
    laz_writer_open(w, f, path.c_str(), info, length);
    laz_write_records(w, records.data(), s.count);
    // Has to come before fclose, as the writer still needs the open file to complete it.
    laz_writer_finish(w);
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_laz_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    // 40 points in chunks of 16 give 16, 16 and 8; in chunks of 9 they give four full chunks and
    // one of 4. The last seed has no points at all, only a header and an empty set of records.
    const Seed seeds[] = {
        {"f0_one_chunk.laz", 0, 0, 40, 50000}, {"f1_chunks.laz", 1, 0, 40, 16},
        {"f2_one_point.laz", 2, 0, 1, 50000},  {"f3_chunks.laz", 3, 0, 40, 9},
        {"f3_extra.laz", 3, 3, 30, 50000},     {"f0_no_points.laz", 0, 0, 0, 50000},
    };
    for (const Seed& s : seeds) {
        const uint16_t length = static_cast<uint16_t>(fixture::record_length(s.format) + s.extra);
        fixture::LazLayout layout;
        layout.chunk_size = s.chunk;
        layout.items = fixture::items_for(s.format, s.extra);
        const Bytes head = fixture::laz_head(s.format, s.count, length, layout);
        // Zero-filled, so the bytes that the loop does not set are the same on every run.
        Bytes records(static_cast<size_t>(s.count) * length, 0);
        for (uint32_t i = 0; i < s.count; ++i) {
            const size_t at = static_cast<size_t>(i) * length;
            // The i % 5 term makes the step uneven: it is 40 within a group of five and 25 between
            // groups, as from 1160 at i = 4 to 1185 at i = 5.
            put<int32_t>(records, at, static_cast<int32_t>(1000 + 37 * i + (i % 5) * 3));
            // i is unsigned, so the sum wraps modulo 2^32 and the cast brings it back to a
            // negative number: -500 at i = 0, -489 at i = 1.
            put<int32_t>(records, at + 4, static_cast<int32_t>(-500 + 11 * i));
            // Jumps about instead of climbing: 200, 319, 438, 257 for the first four points.
            put<int32_t>(records, at + 8, static_cast<int32_t>(200 + (i * 7919) % 300));
            put<uint16_t>(records, at + 12, static_cast<uint16_t>(100 + (i % 4) * 50));
            // Return number 1 or 2 in the low three bits, and 2 returns in the three bits above:
            // 17 for even i, 18 for odd.
            records[at + 14] = static_cast<uint8_t>((1 + i % 2) | (2 << 3));
            records[at + 15] = static_cast<uint8_t>(i % 3 == 0 ? 2 : 5);
            records[at + 16] = static_cast<uint8_t>(i % 9);
            put<uint16_t>(records, at + 18, static_cast<uint16_t>(7 + i / 20));
            // Only point 20 gets the extra 1e7 seconds, so the time leaps forward and then back at
            // point 21.
            if (s.format == 1 || s.format == 3) put<double>(records, at + 20, 5000.0 + i * 0.001 + (i == 20 ? 1e7 : 0));
            if (s.format >= 2) {
                // Format 2 has no GPS time, so its colour starts at 20; in format 3 the 8-byte
                // time pushes it to 28.
                const size_t c = s.format == 2 ? 20 : 28;
                put<uint16_t>(records, at + c, static_cast<uint16_t>(i * 300));
                // For odd i green is 256 above red, so their low bytes agree and only the high
                // bytes differ: 300 and 556 at i = 1.
                put<uint16_t>(records, at + c + 2, static_cast<uint16_t>(i * 300 + (i % 2) * 256));
                put<uint16_t>(records, at + c + 4, static_cast<uint16_t>(i * 300));
            }
            for (uint16_t k = 0; k < s.extra; ++k) records[at + length - s.extra + k] = static_cast<uint8_t>(i + k);
        }
        if (!write_seed(folder + "/" + s.name, head, s, length, records)) return 1;
    }
    // Layered chunks: LAS 1.4 records over the four scanner channels, returns of pulses of 1 to
    // 3, GPS times shared by a pulse's returns, colours, NIR and extra bytes that change.
    const Seed layered[] = {
        {"f6_one_chunk.laz", 6, 0, 40, 50000}, {"f7_chunks.laz", 7, 0, 40, 16},
        {"f8_extra_chunks.laz", 8, 2, 40, 9},   {"f6_one_point.laz", 6, 0, 1, 50000},
    };
    for (const Seed& s : layered) {
        // Format 7 adds 6 bytes of RGB to the 30 of format 6, and format 8 adds 2 more for NIR.
        const uint16_t base = s.format == 6 ? 30 : s.format == 7 ? 36 : 38;
        const uint16_t length = static_cast<uint16_t>(base + s.extra);
        fixture::LazLayout layout;
        layout.compressor = 3;
        layout.chunk_size = s.chunk;
        layout.items = fixture::items14_for(s.format, s.extra);
        const Bytes head = fixture::laz_head14(s.format, s.count, length, layout);
        Bytes records(static_cast<size_t>(s.count) * length, 0);
        for (uint32_t i = 0; i < s.count; ++i) {
            const size_t at = static_cast<size_t>(i) * length;
            const uint32_t pulse = i / 3, returns = 1 + pulse % 3, ret = 1 + i % 3;
            put<int32_t>(records, at, static_cast<int32_t>(1000 + 37 * i + (i % 5) * 3));
            put<int32_t>(records, at + 4, static_cast<int32_t>(-500 + 11 * i));
            put<int32_t>(records, at + 8, static_cast<int32_t>(200 + (i * 7919) % 300));
            put<uint16_t>(records, at + 12, static_cast<uint16_t>(100 + (i % 4) * 50));
            // The return number is capped at the pulse's number of returns. Points 3 to 5 belong
            // to a pulse of 2 returns and get 0x21, 0x22 and 0x22.
            records[at + 14] = static_cast<uint8_t>(std::min(ret, returns) | returns << 4);
            // A flag in bit 0, the scanner channel in bits 4 and 5, the scan direction in bit 6.
            // At i = 21, pulse 7 is on channel 3 and the byte is 0x71.
            records[at + 15] = static_cast<uint8_t>((i % 7 == 0 ? 1 : 0) | ((pulse % 4) << 4) | (i % 2) << 6);
            // Class 40 does not fit the five class bits of formats 0 to 3; here the class has a
            // whole byte.
            records[at + 16] = static_cast<uint8_t>(i % 9 == 0 ? 40 : 2);
            records[at + 17] = static_cast<uint8_t>(i / 10);
            put<int16_t>(records, at + 18, static_cast<int16_t>(-300 + 20 * i));
            put<uint16_t>(records, at + 20, static_cast<uint16_t>(7 + i / 20));
            // The jump hits only the last return of pulse 6 (points 18 to 20), so that pulse's
            // returns do not all share one time.
            put<double>(records, at + 22, 5000.0 + pulse * 0.001 + (i == 20 ? 1e7 : 0));
            if (s.format >= 7) {
                put<uint16_t>(records, at + 30, static_cast<uint16_t>(i * 300));
                put<uint16_t>(records, at + 32, static_cast<uint16_t>(i * 300 + (i % 2) * 256));
                put<uint16_t>(records, at + 34, static_cast<uint16_t>(i * 300));
            }
            if (s.format == 8) put<uint16_t>(records, at + 36, static_cast<uint16_t>(i * 1031));
            for (uint16_t k = 0; k < s.extra; ++k) records[at + length - s.extra + k] = static_cast<uint8_t>(i + k);
        }
        if (!write_seed(folder + "/" + s.name, head, s, length, records)) return 1;
    }
    return 0;
}
