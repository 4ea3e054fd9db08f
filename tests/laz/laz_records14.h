// Records of point formats 6 to 8 for the LAZ tests, every field written at its offset, and
// named sequences of them that drive each path of the layered items: scanner channels switching
// (back to used ones too), 15 returns and return numbers jumping, classes above 31 and every
// flag, fields at the ends of their ranges, GPS times of every kind (interleaved sequences,
// jumps past 32 bits, NaN, both zeros), colours and NIR byte by byte, and random points.
#ifndef LAZ_RECORDS14_H
#define LAZ_RECORDS14_H

#include "las_bytes.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace lazt {

using fixture::Bytes;
using fixture::put;

// A format 6 point, written at its offsets.
struct P14 {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t ret = 1, returns = 1;
    uint8_t class_flags = 0, channel = 0, scan_direction = 0, edge = 0;
    uint8_t classification = 0, user_data = 0;
    int16_t scan_angle = 0;
    uint16_t point_source = 0;
    double gps = 0;
    uint16_t rgb[3] = {0, 0, 0};
    uint16_t nir = 0;
    uint8_t extra[3] = {0, 0, 0};
};

// What a record holds after its point14, as the tests build it.
struct Items {
    bool rgb = false, nir = false;
    uint32_t extra_bytes = 0;
};

struct Layout {
    const char* name;
    uint8_t format;
    Items items;
};
inline const Layout layouts[] = {
    {"format 6", 6, {false, false, 0}},
    {"format 7", 7, {true, false, 0}},
    {"format 8", 8, {true, true, 0}},
    {"format 6, 3 extra bytes", 6, {false, false, 3}},
    {"format 8, 2 extra bytes", 8, {true, true, 2}},
};

inline uint16_t length_of(const Items& items) {
    return static_cast<uint16_t>(30 + (items.rgb ? 6 : 0) + (items.nir ? 2 : 0) + items.extra_bytes);
}

inline void append_point(Bytes& b, const P14& p, const Items& items) {
    const size_t at = b.size();
    put<int32_t>(b, at + 0, p.x);
    put<int32_t>(b, at + 4, p.y);
    put<int32_t>(b, at + 8, p.z);
    put<uint16_t>(b, at + 12, p.intensity);
    put<uint8_t>(b, at + 14, static_cast<uint8_t>(p.ret | p.returns << 4));
    put<uint8_t>(b, at + 15, static_cast<uint8_t>(p.class_flags | p.channel << 4 | p.scan_direction << 6 | p.edge << 7));
    put<uint8_t>(b, at + 16, p.classification);
    put<uint8_t>(b, at + 17, p.user_data);
    put<int16_t>(b, at + 18, p.scan_angle);
    put<uint16_t>(b, at + 20, p.point_source);
    put<double>(b, at + 22, p.gps);
    size_t next = at + 30;
    if (items.rgb) {
        for (int k = 0; k < 3; ++k) put<uint16_t>(b, next + 2 * k, p.rgb[k]);
        next += 6;
    }
    if (items.nir) {
        put<uint16_t>(b, next, p.nir);
        next += 2;
    }
    for (uint32_t k = 0; k < items.extra_bytes; ++k) put<uint8_t>(b, next + k, p.extra[k]);
}

inline Bytes records_of(const std::vector<P14>& points, const Items& items) {
    Bytes b;
    for (const P14& p : points) append_point(b, p, items);
    return b;
}

inline double bits_to_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// ---------------------------------------------------------------------------------------------
// Crafted sequences
// ---------------------------------------------------------------------------------------------

struct Sequence {
    const char* name;
    std::vector<P14> points;
};

inline std::vector<Sequence> sequences() {
    std::vector<Sequence> s;
    P14 base;
    base.x = 1000, base.y = 2000, base.z = 300, base.intensity = 40, base.gps = 1000.5;
    base.rgb[0] = base.rgb[1] = base.rgb[2] = 0x1234;
    s.push_back({"one point", {base}});
    s.push_back({"two equal points", {base, base}});

    {
        // Channels 0, 2, 2, 1, 2 (back to a used one), 0, 3, 3, 0 ... with colours of their own.
        std::vector<P14> v;
        const uint8_t channels[] = {0, 2, 2, 1, 2, 0, 3, 3, 0, 1, 1, 3, 2, 0, 0, 3};
        for (int i = 0; i < 64; ++i) {
            P14 p = base;
            p.channel = channels[i % 16];
            p.x += 7 * i * (p.channel + 1);
            p.y -= 3 * i;
            p.z += (i % 5) * p.channel;
            p.gps += 0.00001 * i * (p.channel + 1);
            p.rgb[0] = static_cast<uint16_t>(1000 * p.channel + 11 * i);
            p.rgb[1] = static_cast<uint16_t>(p.rgb[0] + 300 * (i % 3));
            p.rgb[2] = static_cast<uint16_t>(60000 - 7 * i);
            p.nir = static_cast<uint16_t>(i * 1031);
            p.extra[0] = static_cast<uint8_t>(p.channel);
            p.extra[1] = static_cast<uint8_t>(i);
            p.intensity = static_cast<uint16_t>(100 * p.channel + i);
            v.push_back(p);
        }
        s.push_back({"scanner channels switching, back to used ones", v});
    }
    {
        // Every return of 15, then jumps by more than one with and without a new GPS time.
        std::vector<P14> v;
        for (int n = 1; n <= 15; ++n)
            for (int r = 1; r <= n; ++r) {
                P14 p = base;
                p.returns = static_cast<uint8_t>(n), p.ret = static_cast<uint8_t>(r);
                p.gps += n;
                p.z -= 10 * r;
                v.push_back(p);
            }
        const uint8_t jumps[][2] = {{1, 15}, {15, 15}, {9, 15}, {2, 15}, {14, 15}, {0, 0}, {15, 0}, {0, 15}, {7, 3}};
        for (int i = 0; i < 9; ++i) {
            P14 p = base;
            p.ret = jumps[i][0], p.returns = jumps[i][1];
            p.gps += (i % 2) ? 0.0 : 100.0 + i;
            v.push_back(p);
        }
        s.push_back({"15 returns, return numbers jumping", v});
    }
    {
        // Classes 0 to 255, every flag combination, user data and point sources changing.
        std::vector<P14> v;
        for (int i = 0; i < 256; ++i) {
            P14 p = base;
            p.classification = static_cast<uint8_t>(255 - i);
            p.class_flags = static_cast<uint8_t>(i & 15);
            p.scan_direction = static_cast<uint8_t>((i >> 4) & 1);
            p.edge = static_cast<uint8_t>((i >> 5) & 1);
            p.user_data = static_cast<uint8_t>(i * 37);
            p.point_source = static_cast<uint16_t>(i % 3 == 0 ? 65535 - i : 7);
            v.push_back(p);
        }
        s.push_back({"classes above 31, flags, user data, point sources", v});
    }
    {
        // Scan angles to both ends, coordinates across the 32-bit wrap, intensities at both ends.
        std::vector<P14> v;
        const int16_t angles[] = {0, -1, 32767, -32768, 15000, -15000, -32768, 32767, 5};
        const int32_t xs[] = {0, INT32_MAX, INT32_MIN, -1, INT32_MIN, INT32_MAX, 12345, -99999, 0};
        for (int i = 0; i < 9; ++i) {
            P14 p = base;
            p.scan_angle = angles[i];
            p.x = xs[i], p.y = xs[8 - i], p.z = xs[(i + 4) % 9];
            p.intensity = static_cast<uint16_t>(i % 2 ? 65535 : 0);
            v.push_back(p);
        }
        s.push_back({"scan angles, coordinates and intensities at their ends", v});
    }
    {
        // GPS times: regular pulses, four interleaved sequences, jumps past 32 bits, large and
        // negative multiples of the last difference, NaN and both zeros.
        std::vector<P14> v;
        std::vector<double> times;
        for (int i = 0; i < 40; ++i) times.push_back(5000.0 + 0.00002 * i);
        for (int i = 0; i < 40; ++i) times.push_back((i % 4) * 1.0e6 + 0.00003 * i);
        const double odd[] = {1.0e9, 1.0e9 + 1e-6, 1.0e9 + 2e-6, 1.0e9 + 1.0, 1.0e9 + 0.5, 1.0e9 - 3.0,
                              1.0e9 - 400.0, 1.0e9 + 2e-6, -7.25, 1.0e300, -1.0e-300, 1.0e9 + 3e-6,
                              1.0e9 + 3e-6 * 600, 1.0e9 + 3e-6 * 601, 1.0e9 + 3e-6 * 590};
        times.insert(times.end(), std::begin(odd), std::end(odd));
        times.push_back(std::numeric_limits<double>::quiet_NaN());
        times.push_back(std::numeric_limits<double>::quiet_NaN());
        times.push_back(bits_to_double(0x7FF8000000000123u));  // a NaN with a payload
        times.push_back(0.0);
        times.push_back(-0.0);
        times.push_back(-0.0);
        times.push_back(0.0);
        times.push_back(std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < times.size(); ++i) {
            P14 p = base;
            p.gps = times[i];
            p.channel = static_cast<uint8_t>(i / 30 % 4);
            v.push_back(p);
        }
        s.push_back({"GPS times of every kind, NaN and both zeros", v});
    }
    {
        // Colours: grey, then each byte changing alone, green and blue apart from red; NIR bytes.
        std::vector<P14> v;
        const uint16_t colours[][4] = {{0, 0, 0, 0},         {0x00FF, 0x00FF, 0x00FF, 1}, {0xFF00, 0xFF00, 0xFF00, 0x100},
                                       {0x1234, 0x1234, 0x5678, 0xFFFF}, {0x1234, 0x9A34, 0x5678, 0xFF00},
                                       {0x12FF, 0x1200, 0x12FF, 0x00FF}, {0xFFFF, 0, 0xFFFF, 0},
                                       {0, 0xFFFF, 0, 0x8080},        {0x8001, 0x7FFE, 0x0102, 0x0201}};
        for (int i = 0; i < 9; ++i) {
            P14 p = base;
            for (int k = 0; k < 3; ++k) p.rgb[k] = colours[i][k];
            p.nir = colours[i][3];
            p.extra[0] = static_cast<uint8_t>(i * 100);
            p.extra[2] = static_cast<uint8_t>(255 - i);
            v.push_back(p);
        }
        s.push_back({"colours and NIR byte by byte", v});
    }
    {
        // Random points with every field drawn, over all four channels.
        std::mt19937 rng(20261218);
        std::vector<P14> v;
        for (int i = 0; i < 3000; ++i) {
            P14 p;
            p.x = static_cast<int32_t>(rng() % 200000) - 100000;
            p.y = static_cast<int32_t>(rng());
            p.z = static_cast<int32_t>(rng() % 3000);
            p.intensity = static_cast<uint16_t>(rng());
            p.returns = static_cast<uint8_t>(rng() % 16);
            p.ret = static_cast<uint8_t>(rng() % 16);
            p.class_flags = static_cast<uint8_t>(rng() % 16);
            p.channel = static_cast<uint8_t>(rng() % 4);
            p.scan_direction = static_cast<uint8_t>(rng() % 2);
            p.edge = static_cast<uint8_t>(rng() % 2);
            p.classification = static_cast<uint8_t>(rng());
            p.user_data = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
            p.scan_angle = static_cast<int16_t>(rng());
            p.point_source = static_cast<uint16_t>(rng() % 8 == 0 ? rng() : 3);
            p.gps = 300000.0 + i * 0.0001 + (rng() % 16 == 0 ? 1000.0 * (rng() % 5) : 0.0);
            for (uint16_t& c : p.rgb) c = static_cast<uint16_t>(rng());
            p.nir = static_cast<uint16_t>(rng());
            for (uint8_t& e : p.extra) e = static_cast<uint8_t>(rng() % 3);
            v.push_back(p);
        }
        s.push_back({"random points, every field drawn", v});
    }
    return s;
}

}  // namespace lazt

#endif
