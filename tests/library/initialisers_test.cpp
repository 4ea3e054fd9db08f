// The three header initialisers, read back byte by byte at the offsets of the LAS standard (not
// through the library's structs), over a block that held zeros and one that held 0xFF bytes.
#include "Quorvex_LiDAR.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

template <class T>
Bytes le(T value) {  // the test host is little-endian, as the library requires
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

Bytes repeat(size_t n, unsigned char byte) { return Bytes(n, byte); }

Bytes text(const char* s, size_t n) {  // s and zeros up to n bytes
    Bytes b(n, 0);
    std::memcpy(b.data(), s, std::strlen(s));
    return b;
}

struct Field {
    const char* name;
    size_t offset;
    Bytes value;
};

// What every initialiser writes, with the 1.2 names; minor is the version's VersionMinor.
std::vector<Field> written_fields(uint8_t minor) {
    std::vector<Field> f = {
        {"LASF", 0, text("LASF", 4)},
        {"FileSourceID / Reserved", 4, le<uint16_t>(0)},
        {"GlobalEncoding / Reserved", 6, le<uint16_t>(0)},
        {"GUIDData1", 8, le<uint32_t>(0)},
        {"GUIDData2", 12, le<uint16_t>(0)},
        {"GUIDData3", 14, le<uint16_t>(0)},
        {"GUIDData4[0]", 16, {0}},
        {"VersionMajor", 24, {1}},
        {"VersionMinor", 25, {minor}},
        {"SystemIdentifier[0]", 26, {0}},
        {"GeneratingSoftware[0..23]", 58, text("Quorvex LiDAR Utilities", 24)},
        {"FileCreationDay / FlightDateJulian", 90, le<uint16_t>(0)},
        {"FileCreationYear / Year", 92, le<uint16_t>(0)},
        {"HeaderSize", 94, le<uint16_t>(227)},
        {"OffsetToData", 96, le<uint32_t>(227)},
        {"NumberOfVariableLengthRecords", 100, le<uint32_t>(0)},
        {"PointDataFormatID", 104, {0}},
        {"PointDataRecordLength", 105, le<uint16_t>(0)},
        {"NumberOfPointReturns", 107, le<uint32_t>(0)},
    };
    for (int k = 0; k < 5; ++k) f.push_back({"NumberOfPointsByReturn", 111 + 4u * k, le<uint32_t>(0)});
    const char* scales[] = {"XScaleFactor", "YScaleFactor", "ZScaleFactor"};
    for (int k = 0; k < 3; ++k) f.push_back({scales[k], 131 + 8u * k, le<double>(1.0)});
    const char* zeros[] = {"XOffset", "YOffset", "ZOffset", "MaxX", "MinX", "MaxY", "MinY", "MaxZ", "MinZ"};
    for (int k = 0; k < 9; ++k) f.push_back({zeros[k], 155 + 8u * k, le<double>(0.0)});  // +0.0, not -0.0
    return f;
}

// The bytes an initialiser must leave as they were: the end of GUIDData4, of SystemIdentifier
// and of GeneratingSoftware.
struct Range {
    size_t first, last;
};
const Range untouched[] = {{17, 23}, {27, 57}, {82, 89}};

// Fills a block with `fill` bytes, runs the initialiser on it and returns its bytes.
template <class Header>
Bytes initialised(void (*initialize)(Header*), unsigned char fill) {
    Header h;
    std::memset(&h, fill, sizeof h);
    initialize(&h);
    Bytes out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    return out;
}

Bytes initialised(uint8_t minor, unsigned char fill) {
    switch (minor) {
    case 0: return initialised(initialize_header10, fill);
    case 1: return initialised(initialize_header11, fill);
    default: return initialised(initialize_header12, fill);
    }
}

class Initialiser : public ::testing::TestWithParam<std::tuple<uint8_t, unsigned char>> {};

TEST_P(Initialiser, WritesEveryFieldAndLeavesTheRest) {
    const auto [minor, fill] = GetParam();
    const Bytes block = initialised(minor, fill);

    std::vector<int> covered(227, 0);
    for (const Field& f : written_fields(minor)) {
        SCOPED_TRACE(std::string(f.name) + " at byte " + std::to_string(f.offset));
        ASSERT_LE(f.offset + f.value.size(), 227u);
        EXPECT_EQ(Bytes(block.begin() + f.offset, block.begin() + f.offset + f.value.size()), f.value);
        for (size_t k = 0; k < f.value.size(); ++k) ++covered[f.offset + k];
    }
    for (const Range& r : untouched) {
        SCOPED_TRACE("bytes " + std::to_string(r.first) + " to " + std::to_string(r.last));
        EXPECT_EQ(Bytes(block.begin() + r.first, block.begin() + r.last + 1), repeat(r.last - r.first + 1, fill));
        for (size_t k = r.first; k <= r.last; ++k) ++covered[k];
    }
    // The two tables between them name each of the 227 bytes exactly once.
    for (size_t k = 0; k < 227; ++k) EXPECT_EQ(covered[k], 1) << "byte " << k;
}

INSTANTIATE_TEST_SUITE_P(AllVersions, Initialiser,
                         ::testing::Combine(::testing::Values<uint8_t>(0, 1, 2),
                                            ::testing::Values<unsigned char>(0x00, 0xFF)),
                         [](const auto& info) {
                             return "LAS1" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 0 ? "_zeroed" : "_filled_0xFF");
                         });

}  // namespace
