// Extra bytes fields: each data type's size, and a field added to a file's records, read from
// byte-built files, its descriptors checked at the standard's offsets; the Extra Bytes VLRs a
// field cannot follow.
#include "las_bytes.h"
#include "unit_support.h"

#include "Quorvex_LiDAR.h"
#include "las/extra_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using fixture::Bytes;
using fixture::get;
using fixture::put;

class ExtraBytes : public unit::InTempDir {};

// A 192-byte descriptor of the type, its Options byte and name, written at the standard's
// offsets.
Bytes descriptor(uint8_t type, uint8_t options, const char* name) {
    Bytes d(192, 0);
    d[2] = type;
    d[3] = options;
    std::memcpy(d.data() + 4, name, std::strlen(name));
    return d;
}

// A LAS 1.4 file of format 6 with extra bytes a record and, when descriptors is not empty, an
// Extra Bytes VLR of them; two records.
Bytes file(int extra, const Bytes& descriptors) {
    fixture::HeaderLayout s;
    s.minor = 4;
    s.format = 6;
    s.reclen = 30 + extra;
    s.count = 2;
    s.nvlr = descriptors.empty() ? 0 : 1;
    s.offset = static_cast<uint32_t>(375 + (descriptors.empty() ? 0 : 54 + descriptors.size()));
    Bytes f = fixture::header(s);
    if (!descriptors.empty()) {
        Bytes v(54, 0);
        std::memcpy(v.data() + 2, "LASF_Spec", 9);
        put<uint16_t>(v, 18, 4);
        put<uint16_t>(v, 20, static_cast<uint16_t>(descriptors.size()));
        fixture::append(f, v);
        fixture::append(f, descriptors);
    }
    for (int k = 0; k < 2; ++k) fixture::append(f, fixture::record(k, k, k, 1, 30 + extra));
    return f;
}

LASPreamble preambleOf(const Bytes& bytes) {
    fixture::write_file("in.las", bytes);
    LASBlockReader reader;
    EXPECT_EQ(las_reader_open(&reader, "in.las"), 0);
    return reader.preamble;
}

TEST(ExtraBytesSize, OfEveryType) {
    const uint32_t single[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
    for (unsigned type = 1; type <= 10; ++type) {
        LASExtraBytesDescriptor d{};
        d.DataType = static_cast<uint8_t>(type);
        EXPECT_EQ(las_extra_bytes_size(d), single[type - 1]) << type;
        d.DataType = static_cast<uint8_t>(type + 10);
        EXPECT_EQ(las_extra_bytes_size(d), 2 * single[type - 1]) << type + 10;
        d.DataType = static_cast<uint8_t>(type + 20);
        EXPECT_EQ(las_extra_bytes_size(d), 3 * single[type - 1]) << type + 20;
    }
    LASExtraBytesDescriptor d{};
    d.Options = 13;
    EXPECT_EQ(las_extra_bytes_size(d), 13u) << "undocumented: as many as Options says";
    d.DataType = 31;
    EXPECT_EQ(las_extra_bytes_size(d), 0u) << "a type the standard does not define";
}

// 300 undescribed bytes take two undocumented runs (255 + 45) before the field; the VLR's
// length and the record length follow.
TEST_F(ExtraBytes, UndescribedBytesBeforeTheField) {
    LASPreamble p = preambleOf(file(300, {}));
    const LASExtraBytesDescriptor field = las_extra_bytes_field(las_extra_float, "HeightAboveGround", "about");
    // The header and VLR fields are packed: they are compared as values, never bound by reference.
    EXPECT_EQ(las_add_extra_bytes_field(&p, field, "in.las"), 330u);
    EXPECT_EQ(+p.header.PointDataRecordLength, 334);
    EXPECT_EQ(+p.header.NumberOfVariableLengthRecords, 1u);
    ASSERT_EQ(p.vlrs.size(), 1u);
    EXPECT_EQ(std::string(p.vlrs[0].header.UserID), "LASF_Spec");
    EXPECT_EQ(+p.vlrs[0].header.RecordID, 4);
    EXPECT_EQ(+p.vlrs[0].header.RecordLengthAfterHeader, 3 * 192);
    const Bytes data(p.vlrs[0].data.begin(), p.vlrs[0].data.end());
    ASSERT_EQ(data.size(), 3u * 192);
    EXPECT_EQ(data[2], 0);
    EXPECT_EQ(data[3], 255);
    EXPECT_EQ(data[192 + 2], 0);
    EXPECT_EQ(data[192 + 3], 45);
    EXPECT_EQ(data[384 + 2], 9);
    EXPECT_EQ(data[384 + 3], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 384 + 4), 17), "HeightAboveGround");
    EXPECT_EQ(data[384 + 4 + 17], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 384 + 160)), "about");
}

// An Extra Bytes VLR that describes more bytes than the records hold, or a type the standard
// does not define, leaves no place a field can be said to start.
TEST_F(ExtraBytes, VLRsAFieldCannotFollow) {
    const std::string message =
        "\nThe Extra Bytes VLR of in.las does not describe the 3 extra bytes of its records: no field can follow them\n";
    const Bytes tooMany = descriptor(5, 0, "four bytes");
    Bytes unknown = descriptor(1, 0, "one");
    fixture::append(unknown, descriptor(31, 0, "reserved"));
    for (const Bytes& d : {tooMany, unknown}) {
        const Bytes bytes = file(3, d);
        unit::expect_fatal(
            [&] {
                LASPreamble p = preambleOf(bytes);
                las_add_extra_bytes_field(&p, las_extra_bytes_field(las_extra_float, "h", ""), "in.las");
            },
            message);
    }
}

}  // namespace
