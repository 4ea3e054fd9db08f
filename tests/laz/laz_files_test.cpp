// Real LAZ files written by other software, each beside the same points uncompressed
// (NAME.decoded.las): decoding gives those records byte for byte, and encoding those records
// gives the reference writer's point data byte for byte. Skipped, saying so, when the folder of
// shared data is absent.
#include "laz_support.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using lazt::Bytes;

const std::string data_dir = std::string(SLABSIFT_SHARED_DATA) + "/laz/";

bool have_data() { return std::filesystem::exists(data_dir + "pdal_v12_f0.laz"); }

// Formats 0 to 3 from LASzip, libLAS, PDAL (LAZperf) and others; formats 6 to 8 in layered
// chunks from PDAL and a COPC writer (variable chunks).
const char* const decoded_files[] = {
    "laszip-generated", "laszip-generated_with2bytespadding", "liblas-generated", "autzen_trim",
    "faceraster_numerical_imprecision", "lone-star", "pdal_v12_f0", "pdal_v12_f1", "pdal_v12_f2",
    "pdal_v12_f3", "pdal_v12_f3_extra", "pdal_v14_f6", "pdal_v14_f7", "pdal_v14_f8", "pdal_v14_f6_extra",
    "1.2-with-color.copc",
};

TEST(LazFiles, DecodeToTwins) {
    if (!have_data()) GTEST_SKIP() << "no shared data at " << data_dir;
    for (const char* name : decoded_files) {
        const lazt::Las twin = lazt::read_las(data_dir + name + ".decoded.las");
        ASSERT_GT(twin.count, 1000u) << name;
        const Bytes expected = lazt::records_of(twin);
        // Whole chunks at once, and blocks that end inside chunks.
        for (size_t block : {size_t{1} << 20, size_t{7777}}) {
            const Bytes got = lazt::decode_file(data_dir + name + ".laz", block);
            ASSERT_EQ(got.size(), expected.size()) << name;
            const size_t first = lazt::first_difference(got, expected);
            EXPECT_EQ(first, got.size()) << name << ": first difference in record " << first / twin.length
                                         << " byte " << first % twin.length;
        }
    }
}

// The reference writer's point data, from its records: the chunk table's position, the chunks
// and the table, byte for byte; the VLR's payload too.
TEST(LazFiles, EncodeAsTheReference) {
    if (!have_data()) GTEST_SKIP() << "no shared data at " << data_dir;
    for (const char* name : {"pdal_v12_f0", "pdal_v12_f1", "pdal_v12_f2", "pdal_v12_f3", "pdal_v12_f3_extra",
                             "pdal_v14_f6", "pdal_v14_f7", "pdal_v14_f8", "pdal_v14_f6_extra"}) {
        const lazt::Las twin = lazt::read_las(data_dir + name + ".decoded.las");
        const lazt::Las laz = lazt::read_las(data_dir + name + ".laz");
        LazInfo info;
        ASSERT_TRUE(laz_info_for_format(twin.format, twin.length, info));
        EXPECT_EQ(laz_vlr_bytes(info), lazt::laszip_payload(laz)) << name;
        // The whole VLR, header and description too, as PDAL wrote it: its last VLR.
        const Bytes record = laz_vlr_record(info);
        EXPECT_EQ(Bytes(laz.bytes.begin() + static_cast<long>(laz.offset - record.size()),
                        laz.bytes.begin() + static_cast<long>(laz.offset)),
                  record)
            << name;
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(laz.bytes.data(), 1, laz.offset, f);
        LazWriter w;
        laz_writer_open(w, f, name, info, twin.length);
        laz_write_records(w, twin.bytes.data() + twin.offset, twin.count);
        laz_writer_finish(w);
        Bytes got(static_cast<size_t>(std::ftell(f)));
        std::rewind(f);
        ASSERT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
        std::fclose(f);
        ASSERT_EQ(got.size(), laz.bytes.size()) << name;
        ASSERT_GT(got.size(), laz.offset + 100000) << name;
        const size_t first = lazt::first_difference(got, laz.bytes);
        EXPECT_EQ(first, got.size()) << name << ": first difference at byte " << first;
    }
}

// LASzip 1.x's compressor without chunks, version 1 items: refused by name.
TEST(LazFiles, RefusesCompressorOne) {
    if (!have_data()) GTEST_SKIP() << "no shared data at " << data_dir;
    const std::string path = data_dir + "simple-laszip-compressor-version-1.2r0.laz";
    unit::expect_fatal([&] { lazt::decode_file(path); },
                       "\n" + path + " holds LAZ this library does not decode: compressor 1 (LASzip 1.x, "
                       "pointwise, without chunks)\n");
}

}  // namespace

namespace {

// The version 1 items against real data: LASzip 1.x's file without chunks is one stream of the
// same shape as a chunk (the first record stored, then the coder's stream), holding the same
// 1065 points as laszip-generated. The file itself is refused (above); its stream is decoded
// here as a chunk.
TEST(LazFiles, VersionOneItems) {
    if (!have_data()) GTEST_SKIP() << "no shared data at " << data_dir;
    const lazt::Las v1 = lazt::read_las(data_dir + "simple-laszip-compressor-version-1.2r0.laz");
    const Bytes expected = lazt::records_of(lazt::read_las(data_dir + "laszip-generated.decoded.las"));
    const Bytes vlr = lazt::laszip_payload(v1);
    LazInfo info;
    std::string problem;
    ASSERT_TRUE(laz_parse_vlr(vlr.data(), vlr.size(), info, problem)) << problem;
    ASSERT_EQ(info.items.size(), 3u);
    for (const LazItem& i : info.items) EXPECT_EQ(i.version, 1);
    info.compressor = laz_pointwise_chunked;
    ASSERT_EQ(v1.count, 1065u);
    Bytes got(expected.size());
    const bool exact = laz_decode_chunk(info, v1.length, v1.bytes.data() + v1.offset, v1.bytes.size() - v1.offset,
                                        v1.count, got.data());
    EXPECT_EQ(lazt::first_difference(got, expected), got.size());
    EXPECT_TRUE(exact);
    // And our encoder's version 1 stream of those records is LASzip 1.x's, byte for byte.
    const Bytes ours = laz_encode_chunk(info, v1.length, expected.data(), v1.count);
    EXPECT_EQ(lazt::first_difference(ours, Bytes(v1.bytes.begin() + static_cast<long>(v1.offset), v1.bytes.end())),
              v1.bytes.size() - v1.offset);
}

}  // namespace
