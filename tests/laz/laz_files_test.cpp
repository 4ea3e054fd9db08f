// Real LAZ files written by other software, each beside the same points uncompressed
// (NAME.decoded.las): decoding gives those records byte for byte, and encoding those records
// gives the reference writer's point data byte for byte. Skipped, saying so, when the folder of
// shared data is absent.
#include "laz.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string data_dir = std::string(SLABSIFT_SHARED_DATA) + "/laz/";

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t le(const Bytes& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// The header fields at their offsets: header size 94, OffsetToData 96, VLR count 100, format
// 104, record length 105, legacy count 107, the 64-bit count of LAS 1.4 at 247.
struct Las {
    Bytes bytes;
    uint64_t offset, count;
    uint16_t length;
    uint8_t format;
};

Las read_las(const std::string& path) {
    Las l;
    l.bytes = slurp(path);
    l.offset = le(l.bytes, 96, 4);
    l.format = l.bytes[104];
    l.length = static_cast<uint16_t>(le(l.bytes, 105, 2));
    l.count = le(l.bytes, 107, 4);
    if (l.bytes[25] == 4 && l.count == 0) l.count = le(l.bytes, 247, 8);
    return l;
}

// The laszip VLR's payload, found by walking the VLRs (54-byte headers: user id at 2, record
// id at 18, length at 20).
Bytes laszip_payload(const Las& l) {
    size_t at = le(l.bytes, 94, 2);
    for (uint64_t i = 0, n = le(l.bytes, 100, 4); i < n; ++i) {
        const size_t len = le(l.bytes, at + 20, 2);
        if (std::memcmp(&l.bytes[at + 2], "laszip encoded", 14) == 0 && le(l.bytes, at + 18, 2) == 22204)
            return Bytes(l.bytes.begin() + at + 54, l.bytes.begin() + at + 54 + len);
        at += 54 + len;
    }
    return {};
}

bool have_data() { return std::filesystem::exists(data_dir + "pdal_v12_f0.laz"); }

// Decodes every record of a LAZ file, in blocks of `block` records.
Bytes decode_file(const std::string& path, size_t block) {
    const Las l = read_las(path);
    const Bytes vlr = laszip_payload(l);
    LazInfo info;
    std::string problem;
    EXPECT_TRUE(laz_parse_vlr(vlr.data(), vlr.size(), info, problem)) << problem;
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    LazReader r;
    laz_reader_open(r, f, path.c_str(), info, {l.offset, l.count, l.length, l.bytes.size()});
    Bytes out(l.count * l.length);
    for (uint64_t done = 0; done < l.count; done += block)
        laz_read_records(r, out.data() + done * l.length, std::min<uint64_t>(block, l.count - done));
    std::fclose(f);
    return out;
}

// Formats 0 to 3 from LASzip, libLAS, PDAL (LAZperf) and others.
const char* const decoded_files[] = {
    "laszip-generated", "laszip-generated_with2bytespadding", "liblas-generated", "autzen_trim",
    "faceraster_numerical_imprecision", "lone-star", "pdal_v12_f0", "pdal_v12_f1", "pdal_v12_f2",
    "pdal_v12_f3", "pdal_v12_f3_extra",
};

TEST(LazFiles, DecodeToTwins) {
    if (!have_data()) GTEST_SKIP() << "no shared data at " << data_dir;
    for (const char* name : decoded_files) {
        const Las twin = read_las(data_dir + name + ".decoded.las");
        const Bytes expected(twin.bytes.begin() + static_cast<long>(twin.offset),
                             twin.bytes.begin() + static_cast<long>(twin.offset + twin.count * twin.length));
        ASSERT_GT(twin.count, 1000u) << name;
        // Whole chunks at once, and blocks that end inside chunks.
        for (size_t block : {size_t{1} << 20, size_t{7777}}) {
            const Bytes got = decode_file(data_dir + name + ".laz", block);
            ASSERT_EQ(got.size(), expected.size()) << name;
            size_t first = 0;
            while (first < got.size() && got[first] == expected[first]) ++first;
            EXPECT_EQ(first, got.size()) << name << ": first difference in record " << first / twin.length
                                         << " byte " << first % twin.length;
        }
    }
}

// The reference writer's point data, from its records: the chunk table's position, the chunks
// and the table, byte for byte.
TEST(LazFiles, EncodeAsTheReference) {
    if (!have_data()) GTEST_SKIP() << "no shared data at " << data_dir;
    for (const char* name : {"pdal_v12_f0", "pdal_v12_f1", "pdal_v12_f2", "pdal_v12_f3", "pdal_v12_f3_extra"}) {
        const Las twin = read_las(data_dir + name + ".decoded.las");
        const Las laz = read_las(data_dir + name + ".laz");
        LazInfo info;
        ASSERT_TRUE(laz_info_for_format(twin.format, twin.length, info));
        EXPECT_EQ(laz_vlr_bytes(info), laszip_payload(laz)) << name;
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
        size_t first = 0;
        while (first < got.size() && got[first] == laz.bytes[first]) ++first;
        EXPECT_EQ(first, got.size()) << name << ": first difference at byte " << first;
    }
}

}  // namespace
