// The layered chunks of LAS 1.4 points: crafted records of every kind come back as they went
// in, through every item layout; a chunk's layout at its offsets; the items accepted and
// refused; chunks that lie are refused (through the reader, naming file and chunk), and cut or
// changed ones stay in bounds. (The files PDAL and a COPC writer wrote are in
// laz_files_test.cpp with the others.)
#include "laz/laz.h"
#include "laz/layered.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "las_bytes.h"
#include "laz_records14.h"
#include "laz_support.h"
#include "unit_support.h"

namespace {

using fixture::Bytes;
using fixture::get;
using fixture::put;
using lazt::Items;
using lazt::Layout;
using lazt::P14;
using lazt::Sequence;
using lazt::layouts;
using lazt::length_of;
using lazt::records_of;
using lazt::sequences;

LazInfo info_of(uint8_t format, const Items& items) {
    LazInfo info;
    EXPECT_TRUE(laz_info_for_format(format, length_of(items), info));
    return info;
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

// Coded in lanes (as the writer's pool codes a chunk, each lane on a thread of its own), every
// sequence in every layout makes the bytes of one encoder: each lane given the records in parts
// of its own, the lanes in any order, and the encoder used again for the next chunk.
TEST(LazLayered, InLanesTheSameBytes) {
    for (const Layout& layout : layouts) {
        const LazInfo info = info_of(layout.format, layout.items);
        const uint16_t length = length_of(layout.items);
        std::unique_ptr<LazChunkEncoder> lanes = laz_chunk_encoder(info, length, true);
        ASSERT_EQ(laz_chunk_encoder_lanes(info), 2u);
        for (const Sequence& s : sequences()) {
            const Bytes records = records_of(s.points, layout.items);
            const uint32_t count = static_cast<uint32_t>(s.points.size());
            for (unsigned lane : {1u, 0u})
                for (uint32_t done = 0, part = lane + 1; done < count; done += part, part = part * 3 + 1)
                    lanes->encode_lane(lane, records.data() + size_t{done} * length, std::min(part, count - done));
            std::vector<uint8_t> chunk;
            lanes->finish(chunk);
            EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), encode(layout.format, layout.items, records, count))
                << layout.name << ": " << s.name;
        }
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

// Through the reader, a layered chunk that lies ends the run with a message naming the file and
// the chunk: PDAL's one-chunk file with its X Y layer said to be a byte longer (its layers then
// pass the chunk's end), its own point count off by one, or a byte of its X Y layer given to
// the Z layer (the X Y stream then runs past its end).
class LazLayeredLyingFile : public unit::InTempDir {};

TEST_F(LazLayeredLyingFile, NamesFileAndChunk) {
    const std::string source = std::string(SLABSIFT_SHARED_DATA) + "/laz/pdal_v14_f6.laz";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no shared data at " << source;
    const Bytes laz = fixture::read_file(source);
    const uint32_t data = get<uint32_t>(laz, 96);
    // The chunk: after the table's position, 30 bytes of first record, the count, 9 sizes.
    const size_t count_at = data + 8 + 30, xy_at = count_at + 4;
    ASSERT_EQ(get<uint32_t>(laz, count_at), 30000u);
    const uint32_t xy = get<uint32_t>(laz, xy_at), z = get<uint32_t>(laz, xy_at + 4);
    const std::string framing = "\nFailed to decode lying.laz: chunk 1 of 1 (440098 bytes) is too short for its first record\n";
    struct Case {
        const char* what;
        size_t at;
        std::vector<uint32_t> values;
        std::string message;
    };
    const Case cases[] = {
        {"X Y layer a byte longer", xy_at, {xy + 1}, framing},
        // The chunk's own count against the header's: they disagree, the chunk's bytes are whole.
        {"point count off by one", count_at, {29999},
         "\nFailed to decode lying.laz: chunk 1 of 1 holds 29999 points, where its header's 30000 points leave it 30000\n"},
        {"a byte of X Y given to Z", xy_at, {xy - 1, z + 1},
         "\nFailed to decode lying.laz: chunk 1 of 1 (440098 bytes from byte 1819) does not decode\n"},
    };
    ASSERT_EQ(data + 8, 1819u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes lying = laz;
        for (size_t i = 0; i < c.values.size(); ++i) put<uint32_t>(lying, c.at + 4 * i, c.values[i]);
        fixture::write_file("lying.laz", lying);
        unit::expect_fatal([] { lazt::decode_file("lying.laz"); }, c.message);
    }
}

}  // namespace
