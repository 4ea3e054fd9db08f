// The window a run reads ahead from a LAZ tile: the first record of each chunk read without
// decoding, and the box of the bulk of the points from them, whatever the header's bounds say
// and wherever one stray point lies.
#include "laz_bytes.h"
#include "unit_support.h"

#include "laz/laz.h"
#include "tile_extent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using fixture::Bytes;
using fixture::put;

namespace {

class TileExtentTest : public unit::InTempDir {};

constexpr uint16_t LENGTH = 20;  // point format 0
constexpr uint32_t CHUNK = 20;

// Records in scan order over 100 x 100 m (centimetre units): rows of 32 points across x, the
// rows advancing northwards, so that chunks start at scattered x along the tile.
Bytes scanRecords(uint32_t count) {
    Bytes records;
    const uint32_t rows = (count + 31) / 32;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t x = static_cast<int32_t>((i % 32) * 10000 / 31), y = static_cast<int32_t>((i / 32) * 10000 / std::max(1u, rows - 1));
        fixture::append(records, fixture::record(x, y, 500, 1, LENGTH));
    }
    return records;
}

// A LAZ file of the records, in chunks of CHUNK, its header's bounds (MaxX 179, MinX 187, MaxY
// 195, MinY 203) the given ones, through the library's writer.
void writeLaz(const char* name, const Bytes& records, const TileExtent& bounds) {
    const uint32_t count = static_cast<uint32_t>(records.size() / LENGTH);
    fixture::LazLayout layout;
    layout.chunk_size = CHUNK;
    layout.items = fixture::items_for(0);
    Bytes head = fixture::laz_head(0, count, LENGTH, layout);
    put<double>(head, 179, bounds.maxx);
    put<double>(head, 187, bounds.minx);
    put<double>(head, 195, bounds.maxy);
    put<double>(head, 203, bounds.miny);
    fixture::write_file(name, head);
    FILE* f = std::fopen(name, "r+b");
    std::fseek(f, 0, SEEK_END);
    LazInfo info;
    ASSERT_TRUE(laz_info_for_format(0, LENGTH, info));
    info.chunk_size = CHUNK;
    LazWriter w;
    laz_writer_open(w, f, name, info, LENGTH);
    laz_write_records(w, records.data(), count);
    laz_writer_finish(w);
    std::fclose(f);
}

struct Opened {
    LASBlockReader reader;
    TileExtent tile;
};

void windowOf(const char* name, Opened& o) {
    ASSERT_EQ(las_reader_open(&o.reader, name), 0);
    o.tile = tileOfPoints(o.reader, o.reader.preamble.header, o.reader.las.NumberOfPointRecords);
}

void expectSame(const TileExtent& a, const TileExtent& b, const std::string& what) {
    EXPECT_DOUBLE_EQ(a.minx, b.minx) << what;
    EXPECT_DOUBLE_EQ(a.miny, b.miny) << what;
    EXPECT_DOUBLE_EQ(a.maxx, b.maxx) << what;
    EXPECT_DOUBLE_EQ(a.maxy, b.maxy) << what;
    EXPECT_EQ(a.points, b.points) << what;
}

// The records with the first one (the first chunk's stored record) moved 7 km east.
Bytes withStray(Bytes records) {
    put<int32_t>(records, 0, fixture::get<int32_t>(records, 0) + 700000);
    return records;
}

TEST_F(TileExtentTest, FirstRecordOfEachChunk) {
    const Bytes records = scanRecords(333);
    writeLaz("t.laz", records, {0, 0, 100, 100, 0});
    Opened o;
    windowOf("t.laz", o);
    Bytes expected;
    for (size_t i = 0; i < 333; i += CHUNK)
        expected.insert(expected.end(), records.begin() + static_cast<long>(i * LENGTH),
                        records.begin() + static_cast<long>((i + 1) * LENGTH));
    EXPECT_EQ(las_chunk_first_records(&o.reader), expected);
    // Taken beside the reading, not in its way: the records still come from the first.
    Bytes first(LENGTH);
    ASSERT_EQ(las_read_points(&o.reader, first.data(), 1), 1u);
    EXPECT_EQ(first, Bytes(records.begin(), records.begin() + LENGTH));
}

TEST_F(TileExtentTest, WindowOfTheBulkOfThePoints) {
    const uint32_t count = 640;  // 32 chunks
    const TileExtent truth{0, 0, 100, 100, count};
    const Bytes records = scanRecords(count), stray = withStray(records);
    writeLaz("true.laz", records, truth);
    Opened plain;
    windowOf("true.laz", plain);
    // A true header inside the grown sample: its own bounds.
    expectSame(plain.tile, truth, "true header");

    // The stray point, in the header's bounds: the window as it was, but on its side, where the
    // header no longer says where the points end, the sample's box and its margin (a quarter of
    // the side at most), not 7 km.
    writeLaz("stray.laz", stray, {0, 0, 7000, 100, count});
    Opened stretched;
    windowOf("stray.laz", stretched);
    expectSame({stretched.tile.minx, stretched.tile.miny, truth.maxx, stretched.tile.maxy, stretched.tile.points}, truth,
               "stray point, header stretched to it");
    EXPECT_GE(stretched.tile.maxx, truth.maxx);
    EXPECT_LE(stretched.tile.maxx, truth.maxx + 25);

    // Headers that lie: the window is the sample's box, grown, the same for both.
    Opened zero, state;
    writeLaz("zero.laz", stray, {0, 0, 0, 0, count});
    windowOf("zero.laz", zero);
    writeLaz("state.laz", stray, {-4e6, -4e6, 4e6, 4e6, count});
    windowOf("state.laz", state);
    expectSame(state.tile, zero.tile, "header at 0, header at a state's extent");
    EXPECT_LE(zero.tile.minx, 10) << "the bulk of the points within the window";
    EXPECT_GE(zero.tile.maxx, 90);
    EXPECT_LE(zero.tile.miny, 10);
    EXPECT_GE(zero.tile.maxy, 90);
    EXPECT_GE(zero.tile.minx, -50) << "and not stretched to the stray point";
    EXPECT_LE(zero.tile.maxx, 150);
    EXPECT_GE(zero.tile.miny, -50);
    EXPECT_LE(zero.tile.maxy, 150);
}

TEST_F(TileExtentTest, FewChunksTakeTheHeader) {
    // 15 chunks: too few to sample; the header's bounds, stretched or not.
    const TileExtent stretched{0, 0, 7000, 100, 300};
    writeLaz("few.laz", withStray(scanRecords(300)), stretched);
    Opened o;
    windowOf("few.laz", o);
    expectSame(o.tile, stretched, "15 chunks");
}

}  // namespace
