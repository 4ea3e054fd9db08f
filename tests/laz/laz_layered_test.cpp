// The layered chunks of LAS 1.4 points: crafted records of every kind come back as they went
// in, through every item layout; a chunk's layout at its offsets; the items accepted and
// refused; chunks that lie are refused, and cut or changed ones stay in bounds. (The files
// PDAL and a COPC writer wrote are in laz_files_test.cpp with the others.)
#include "laz.h"
#include "laz_layered.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "las_bytes.h"

namespace {

using fixture::Bytes;
using fixture::get;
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
const Layout layouts[] = {
    {"format 6", 6, {false, false, 0}},
    {"format 7", 7, {true, false, 0}},
    {"format 8", 8, {true, true, 0}},
    {"format 6, 3 extra bytes", 6, {false, false, 3}},
    {"format 8, 2 extra bytes", 8, {true, true, 2}},
};

uint16_t length_of(const Items& items) {
    return static_cast<uint16_t>(30 + (items.rgb ? 6 : 0) + (items.nir ? 2 : 0) + items.extra_bytes);
}

LazInfo info_of(uint8_t format, const Items& items) {
    LazInfo info;
    EXPECT_TRUE(laz_info_for_format(format, length_of(items), info));
    return info;
}

void append_point(Bytes& b, const P14& p, const Items& items) {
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

Bytes records_of(const std::vector<P14>& points, const Items& items) {
    Bytes b;
    for (const P14& p : points) append_point(b, p, items);
    return b;
}

double bits_to_double(uint64_t bits) {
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

std::vector<Sequence> sequences() {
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

Bytes encode(uint8_t format, const Items& items, const Bytes& records, uint32_t count) {
    const std::vector<uint8_t> chunk = laz_encode_chunk(info_of(format, items), length_of(items), records.data(), count);
    return Bytes(chunk.begin(), chunk.end());
}

// The records, when the chunk decodes exactly; nothing otherwise.
Bytes decode(uint8_t format, const Items& items, const Bytes& chunk, uint32_t count) {
    Bytes records(size_t{count} * length_of(items));
    if (!laz_decode_chunk(info_of(format, items), length_of(items), chunk.data(), chunk.size(), count, records.data()))
        return {};
    return records;
}

// Every sequence, in every layout, comes back record for record.
TEST(LazLayered, CraftedRecordsComeBackAsTheyWentIn) {
    for (const Layout& layout : layouts) {
        for (const Sequence& s : sequences()) {
            const Bytes records = records_of(s.points, layout.items);
            const uint32_t count = static_cast<uint32_t>(s.points.size());
            const Bytes chunk = encode(layout.format, layout.items, records, count);
            EXPECT_EQ(decode(layout.format, layout.items, chunk, count), records) << layout.name << ": " << s.name;
        }
    }
}

// One encoder and one decoder over many chunks, records handed over in uneven parts: each
// chunk starts afresh, so it codes to the same bytes whatever came before it, and decodes alone.
TEST(LazLayered, ChunksAreIndependent) {
    const Items items{true, true, 3};
    const LazInfo info = info_of(8, items);
    const std::vector<P14> points = sequences().back().points;
    const Bytes records = records_of(points, items);
    const uint16_t length = length_of(items);
    const uint32_t per_chunk = 700;
    std::unique_ptr<LazChunkEncoder> encoder = laz_chunk_encoder(info, length);
    std::unique_ptr<LazChunkDecoder> decoder = laz_chunk_decoder(info, length);
    for (uint32_t first = 0; first < points.size(); first += per_chunk) {
        const uint32_t count = std::min<uint32_t>(per_chunk, static_cast<uint32_t>(points.size()) - first);
        const Bytes part(records.begin() + size_t{first} * length, records.begin() + size_t{first + count} * length);
        std::vector<uint8_t> chunk;
        encoder->encode(part.data(), 1);
        encoder->encode(part.data() + length, count - 1);
        encoder->finish(chunk);
        EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), encode(8, items, part, count)) << "chunk at point " << first;
        Bytes back(part.size());
        ASSERT_TRUE(decoder->start(chunk.data(), chunk.size(), count));
        for (uint32_t done = 0; done < count; done += 33)
            decoder->decode(back.data() + size_t{done} * length, std::min<uint32_t>(33, count - done));
        EXPECT_TRUE(decoder->finished_exactly()) << "chunk at point " << first;
        EXPECT_EQ(back, part) << "chunk at point " << first;
    }
}

// The first record raw at 0, the point count after it, the layer sizes, then the layers. A
// field that never changes leaves its layer empty; the first two layers are always written,
// and so is the RGB layer when a colour is not grey (its symbol then says so, changed or not).
TEST(LazLayered, ChunkLayoutAtItsOffsets) {
    const Items items{true, true, 2};
    struct Case {
        const char* what;
        uint16_t rgb[3];
        bool rgb_written;
    };
    const Case cases[] = {{"grey", {7, 7, 7}, false}, {"not grey", {1, 2, 3}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        P14 a;
        a.x = 10, a.y = 20, a.z = 30, a.intensity = 5, a.classification = 2, a.gps = 7.5;
        std::copy(c.rgb, c.rgb + 3, a.rgb);
        a.nir = 4, a.extra[0] = 9, a.extra[1] = 8;
        std::vector<P14> points = {a, a, a};
        points[1].x = 11, points[2].y = 25, points[2].extra[1] = 7;
        const Bytes records = records_of(points, items);
        const Bytes chunk = encode(8, items, records, 3);
        // 38 + 2 bytes of record, then the count, then 9 + 1 + 1 + 2 sizes.
        ASSERT_GE(chunk.size(), 40u + 4 + 13 * 4);
        EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 40), Bytes(records.begin(), records.begin() + 40));
        EXPECT_EQ(get<uint32_t>(chunk, 40), 3u);
        const char* names[13] = {"channel, returns, X Y", "Z", "classification", "flags", "intensity", "scan angle",
                                 "user data", "point source", "GPS time", "RGB", "NIR", "extra byte 1", "extra byte 2"};
        const bool written[13] = {true,  true,  false, false, false,         false, false,
                                  false, false, c.rgb_written, false, false, true};
        uint64_t total = 0;
        for (int i = 0; i < 13; ++i) {
            const uint32_t size = get<uint32_t>(chunk, 44 + 4 * i);
            EXPECT_EQ(size != 0, written[i]) << names[i] << " layer of " << size << " bytes";
            total += size;
        }
        EXPECT_EQ(chunk.size(), 44 + 13 * 4 + total);
        EXPECT_EQ(decode(8, items, chunk, 3), records);
    }
}

// The items the writers give formats 6 to 8, as the VLR lists them (type, size, version).
TEST(LazLayered, ItemsOfEachFormat) {
    struct Case {
        uint8_t format;
        uint16_t length;
        std::vector<uint16_t> items;  // type, size, version, ...
    };
    const Case cases[] = {
        {6, 30, {10, 30, 3}},
        {6, 34, {10, 30, 3, 14, 4, 3}},
        {7, 36, {10, 30, 3, 11, 6, 3}},
        {8, 38, {10, 30, 3, 12, 8, 3}},
        {8, 41, {10, 30, 3, 12, 8, 3, 14, 3, 3}},
    };
    for (const Case& c : cases) {
        LazInfo info;
        ASSERT_TRUE(laz_info_for_format(c.format, c.length, info)) << int(c.format);
        EXPECT_EQ(info.compressor, 3u);
        EXPECT_EQ(info.chunk_size, 50000u);
        std::vector<uint16_t> got;
        for (const LazItem& i : info.items) got.insert(got.end(), {i.type, i.size, i.version});
        EXPECT_EQ(got, c.items) << "format " << int(c.format) << ", " << c.length << " bytes";
        EXPECT_EQ(laz_unsupported(info, c.length), "");
    }
    LazInfo info;
    EXPECT_FALSE(laz_info_for_format(7, 35, info));
    EXPECT_FALSE(laz_info_for_format(9, 59, info));
}

// Layered items this codec does not read, each refused by what it is.
TEST(LazLayered, ItemsRefused) {
    struct Case {
        std::vector<LazItem> items;
        uint16_t length;
        const char* why;
    };
    const Case cases[] = {
        {{{10, 30, 4}}, 30, "point14 items of version 4"},
        {{{10, 30, 2}}, 30, "point14 items of version 2"},
        {{{10, 30, 3}, {11, 6, 4}}, 36, "RGB 14 items of version 4"},
        {{{10, 28, 3}}, 28, "point14 items of 28 bytes"},
        {{{10, 30, 3}, {12, 6, 3}}, 36, "RGB+NIR 14 items of 6 bytes"},
        {{{10, 30, 3}, {14, 0, 3}}, 30, "extra bytes 14 items of 0 bytes"},
        {{{10, 30, 3}, {13, 29, 3}}, 59, "wave packet items (wave packet descriptors)"},
        {{{10, 30, 3}, {6, 20, 2}}, 50, "item type 6 in layered chunks"},
        {{{11, 6, 3}, {10, 30, 3}}, 36, "RGB 14 items out of their place in layered chunks"},
        {{{10, 30, 3}, {14, 2, 3}, {11, 6, 3}}, 38, "RGB 14 items out of their place in layered chunks"},
        {{{10, 30, 3}, {10, 30, 3}}, 60, "point14 items out of their place in layered chunks"},
        {{{10, 30, 3}}, 34, "items of 30 bytes in all for records of 34 bytes"},
    };
    for (const Case& c : cases) {
        LazInfo info;
        info.compressor = 3;
        info.items = c.items;
        EXPECT_EQ(laz_unsupported(info, c.length), c.why);
    }
}

// ---------------------------------------------------------------------------------------------
// Chunks that lie
// ---------------------------------------------------------------------------------------------

// A 3-point format 7 chunk: 36 bytes of record, the count at 36, 10 sizes from 40, layers from
// 80.
class LazLayeredRefusal : public testing::Test {
protected:
    const Items items{true, false, 0};
    Bytes chunk;
    void SetUp() override {
        std::vector<P14> points(3);
        for (int i = 0; i < 3; ++i) points[i].x = 100 * i, points[i].rgb[0] = static_cast<uint16_t>(i);
        chunk = encode(7, items, records_of(points, items), 3);
    }
    // Whether `bytes`, copied to a buffer of exactly their size, decode exactly as `count` points.
    bool decodes(const Bytes& bytes, uint32_t count) const {
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        std::vector<uint8_t> records(size_t{count} * 36);
        return laz_decode_chunk(info_of(7, items), 36, exact.data(), exact.size(), count, records.data());
    }
};

TEST_F(LazLayeredRefusal, EachLieIsRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t count;
    };
    Bytes wrong_count = chunk;
    put<uint32_t>(wrong_count, 36, 4);
    Bytes too_big = chunk;
    put<uint32_t>(too_big, 44, get<uint32_t>(chunk, 44) + 1);
    Bytes too_small = chunk;
    put<uint32_t>(too_small, 44, get<uint32_t>(chunk, 44) - 1);
    Bytes trailing = chunk;
    trailing.push_back(0);
    Bytes no_xy = chunk;
    put<uint32_t>(no_xy, 40, 0);
    // The X Y layer said to be 2 bytes long and the chunk ending there: its decoder runs dry.
    Bytes short_xy(chunk.begin(), chunk.begin() + 80 + 2);
    put<uint32_t>(short_xy, 40, 2);
    for (int i = 1; i < 10; ++i) put<uint32_t>(short_xy, 40 + 4 * i, 0);
    // The Z layer moved onto the X Y layer's bytes: both read what is not theirs.
    Bytes swapped = chunk;
    const uint32_t xy = get<uint32_t>(chunk, 40), z = get<uint32_t>(chunk, 44);
    put<uint32_t>(swapped, 40, z);
    put<uint32_t>(swapped, 44, xy);
    const Case cases[] = {
        {"no points", chunk, 0},
        {"cut inside the first record", Bytes(chunk.begin(), chunk.begin() + 20), 3},
        {"cut inside the layer sizes", Bytes(chunk.begin(), chunk.begin() + 79), 3},
        {"another point count", wrong_count, 3},
        {"layers longer than the chunk", too_big, 3},
        {"layers shorter than the chunk", too_small, 3},
        {"a byte after the layers", trailing, 3},
        {"cut inside the last layer", Bytes(chunk.begin(), chunk.end() - 1), 3},
        {"no X Y layer", no_xy, 3},
        {"X Y layer too short for its points", short_xy, 3},
        {"X Y and Z sizes swapped", swapped, 3},
    };
    ASSERT_TRUE(decodes(chunk, 3));
    ASSERT_GT(xy, 2u);
    ASSERT_NE(xy, z);
    for (const Case& c : cases) EXPECT_FALSE(decodes(c.bytes, c.count)) << c.what;
}

// A chunk cut short, or with a byte of its layers changed, is refused or decodes to something,
// but never reads or writes outside its buffers (the sanitizer build checks that).
TEST_F(LazLayeredRefusal, CutAndChangedChunksStayInBounds) {
    for (size_t cut = 0; cut < chunk.size(); ++cut)
        EXPECT_FALSE(decodes(Bytes(chunk.begin(), chunk.begin() + cut), 3)) << "cut at " << cut;
    for (size_t at = 80; at < chunk.size(); ++at) {
        Bytes changed = chunk;
        changed[at] ^= 0x5A;
        decodes(changed, 3);
    }
}

}  // namespace
