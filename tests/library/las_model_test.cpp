// The LAS model of versions 1.0 to 1.4: the facts of each version and format, check_las_file's
// classification and refusals, the 64-bit sums with the format's return bits, and the header
// setters with the 1.4 legacy rule. Files are built byte by byte (las_bytes.h) and header
// fields read back at their standard offsets.
#include "Quorvex_LiDAR.h"
#include "las_bytes.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using fixture::Bytes;
using fixture::HeaderLayout;
using unit::printed;

namespace {

// Fixture of the tests that write LAS files under bare names such as t.las. The sums and header
// tests work on blocks in memory, so they use plain TEST under suite names of their own:
// GoogleTest does not allow TEST and TEST_F to share a suite name.
class LasModel : public unit::InTempDir {};

// A negative reclen stands for the format's own record length; any other value is taken as given,
// even one too short for the format, which the refusal tests rely on.
HeaderLayout layout(uint8_t minor, uint8_t format, int reclen = -1) {
    HeaderLayout s;
    s.minor = minor;
    s.format = format;
    s.reclen = reclen;
    // Points start right behind the version's header, with no variable length records between:
    // byte 375 in 1.4, 235 in 1.3. The end positions worked out in the tests rest on this.
    s.offset = static_cast<uint32_t>(fixture::header_bytes(minor));
    return s;
}

// The header, the records (each of the header's record length), then what follows them.
Bytes las(const HeaderLayout& h, const std::vector<Bytes>& records = {}, const Bytes& after = {}) {
    // Nothing here ties the header's count to the number of records passed, so a test can state 3
    // points and supply 2.
    Bytes b = fixture::header(h);
    // The max only ever pads with zeros up to the offset. An OffsetToData below the header's size
    // must not cut the header, or the case with offset 300 would lose its last bytes.
    b.resize(std::max<size_t>(h.offset, b.size()), 0);
    for (const Bytes& r : records) fixture::append(b, r);
    fixture::append(b, after);
    return b;
}

// Resolves the negative reclen of layout() to the same length the records need, so that record
// sizes and end positions in a test agree with the header.
size_t length_of(const HeaderLayout& h) { return h.reclen < 0 ? fixture::record_length(h.format) : size_t(h.reclen); }

TEST(LasFacts, EveryVersionAndFormat) {
    // The last two entries are versions 1.5 and 1.6, which do not exist for the library: header
    // size 0 and last format -1. With -1, a loop from format 0 up to the last format runs zero
    // times.
    const uint32_t header[] = {227, 227, 227, 235, 375, 0, 0};
    const int last[] = {3, 3, 3, 5, 10, -1, -1};
    for (unsigned minor = 0; minor < 7; ++minor) {
        EXPECT_EQ(las_header_size(minor), header[minor]) << minor;
        EXPECT_EQ(las_last_format(minor), last[minor]) << minor;
    }
    // Sizes without extra bytes. Formats 11 and 12 are past the last one defined and answer 0, so
    // 0 means an unknown format.
    const uint32_t size[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67, 0, 0};
    // Stops at format 10, unlike the sizes: no answer is pinned down here for the return bits of
    // an unknown format.
    const unsigned bits[] = {3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4};
    for (unsigned format = 0; format < 13; ++format) EXPECT_EQ(las_record_size(format), size[format]) << format;
    for (unsigned format = 0; format < 11; ++format) EXPECT_EQ(las_return_bits(format), bits[format]) << format;
    // 131 is 128 + 3. The high bit must not be masked off, which would give the 34 bytes of format
    // 3.
    EXPECT_EQ(las_record_size(131), 0u);
}

// Every version with every format it defines, at the format's size and with 4 extra bytes, and
// (1.3, 1.4) 70 bytes after the points named by the positions.
TEST_F(LasModel, CheckAcceptsEveryVersionAndFormat) {
    // In this struct waveform and evlr are flags, not positions. The loop turns them into byte
    // positions once the end of the points is known.
    struct Case {
        uint8_t minor, format;
        int extra;
        uint64_t waveform, evlr;
        uint32_t nevlr;
    };
    std::vector<Case> cases;
    // Gives 4 formats for each of 1.0 to 1.2, 6 for 1.3 and 11 for 1.4: 29 pairs, each with 0 and
    // 4 extra bytes, so 58 cases before the three added by hand.
    for (uint8_t minor = 0; minor <= 4; ++minor)
        for (int format = 0; format <= las_last_format(minor); ++format)
            for (int extra : {0, 4}) cases.push_back({minor, uint8_t(format), extra, 0, 0, 0});
    cases.push_back({3, 4, 0, 1, 0, 0});  // positions set below: the waveform record right after the points
    // Record length 59 + 2 = 61, so the points end at 375 + 3 * 61 = 558. The waveform record and
    // the first EVLR both state 558, the lowest position allowed, and the 70 bytes there are
    // enough for a 60-byte EVLR header.
    cases.push_back({4, 9, 2, 1, 1, 1});
    cases.push_back({4, 6, 0, 0, 1, 0});   // an EVLR position at the end, with no EVLR
    for (const Case& c : cases) {
        HeaderLayout h = layout(c.minor, c.format, fixture::record_length(c.format) + c.extra);
        h.count = 3;
        // First byte after the points, the value EndOfPointRecords must have. Format 4 in 1.3
        // gives 235 + 3 * 57 = 406.
        const uint64_t end = h.offset + 3 * length_of(h);
        const Bytes after = c.waveform || c.evlr ? Bytes(70, 0xAB) : Bytes{};
        if (c.waveform) h.waveform = end;
        // With no EVLR the position is the file's size, for format 6 375 + 90 + 70 = 535. That is
        // the highest value accepted: one byte more is refused, as CheckRefusals shows.
        if (c.evlr) h.evlr = c.nevlr ? end : end + after.size();
        h.nevlr = c.nevlr;
        const Bytes file = las(h, {Bytes(length_of(h), 1), Bytes(length_of(h), 2), Bytes(length_of(h), 3)}, after);
        fixture::write_file("T.LAS", file);
        LASFile f;
        // Starts at -2, which is neither the 0 of success nor the -1 of a refusal, so a result
        // that was never set cannot pass.
        int16_t result = -2;
        const std::string at = "1." + std::to_string(c.minor) + " format " + std::to_string(c.format) + " +" +
                               std::to_string(c.extra);
        // An accepted file must also be silent: the printed text has to be empty.
        EXPECT_EQ(printed([&] { result = check_las_file("T.LAS", &f); }), "") << at;
        // ASSERT, because the fields below mean nothing for a refused file.
        ASSERT_EQ(result, 0) << at;
        EXPECT_EQ(f.VersionMinor, c.minor) << at;
        EXPECT_EQ(f.PointDataFormatID, c.format) << at;
        EXPECT_EQ(f.PointDataRecordLength, length_of(h)) << at;
        EXPECT_EQ(f.HeaderBytes, fixture::header_bytes(c.minor)) << at;
        EXPECT_EQ(f.OffsetToData, h.offset) << at;
        EXPECT_EQ(f.NumberOfPointRecords, 3u) << at;
        EXPECT_EQ(f.EndOfPointRecords, end) << at;
        EXPECT_EQ(f.StartOfWaveformDataPacketRecord, h.waveform) << at;
        EXPECT_EQ(f.StartOfFirstExtendedVariableLengthRecord, h.evlr) << at;
        EXPECT_EQ(f.NumberOfExtendedVariableLengthRecords, h.nevlr) << at;
        EXPECT_EQ(f.FileSize, file.size()) << at;
    }
}

// The 1.4 count is the 64-bit one at 247, whatever the legacy count at 107 says (0 in format 6).
TEST_F(LasModel, CheckTakesTheCountOfTheVersion) {
    HeaderLayout h = layout(4, 6);
    h.count = 2;
    Bytes file = las(h, {Bytes(30, 1), Bytes(30, 2)});
    EXPECT_EQ(fixture::get<uint32_t>(file, 107), 0u);
    fixture::write_file("t.las", file);
    LASFile f;
    EXPECT_EQ(check_las_file("t.las", &f), 0);
    EXPECT_EQ(f.NumberOfPointRecords, 2u);
    // If 77 were used, the file would be refused, since only 60 bytes follow the 375-byte header:
    // room for two records of 30.
    fixture::put<uint32_t>(file, 107, 77);  // a legacy count that disagrees is not believed
    fixture::write_file("t.las", file);
    EXPECT_EQ(check_las_file("t.las", &f), 0);
    EXPECT_EQ(f.NumberOfPointRecords, 2u);
}

TEST_F(LasModel, CheckRefusals) {
    // Takes the bytes by value, so each case changes its own copy and good14 and good13 stay valid
    // for the next. Offsets used below: 24 and 25 for the version, 104 for the point format.
    auto with = [](Bytes b, size_t offset, uint8_t value) {
        b[offset] = value;
        return b;
    };
    // The two valid files that the cases spoil one way each. good14 is 375 + 2 * 30 = 435 bytes
    // long and good13 is 235 + 57 = 292; the positions and sizes in the messages are worked out
    // from these.
    HeaderLayout v14 = layout(4, 6);
    v14.count = 2;
    const Bytes good14 = las(v14, {Bytes(30, 1), Bytes(30, 2)});
    HeaderLayout v13 = layout(3, 4);
    v13.count = 1;
    const Bytes good13 = las(v13, {Bytes(57, 1)});

    HeaderLayout more = v14;
    more.count = 3;
    // The count must not be multiplied carelessly: (2^64 - 1) * 30 wraps to -30 in 64 bits, and
    // 375 - 30 = 345 would seem to lie within the 435 bytes. The message must still give the full
    // count.
    HeaderLayout huge = v14;
    huge.count = UINT64_MAX;
    HeaderLayout smallHeader = v14;
    smallHeader.header_size = 374;
    HeaderLayout smallHeader13 = v13;
    smallHeader13.header_size = 227;
    // HeaderSize 400 passes the 375-byte minimum of 1.4, so it is the comparison of OffsetToData
    // with the stated header size that has to refuse the file.
    HeaderLayout inside = v14;
    inside.offset = 300;
    inside.header_size = 400;
    // One byte past the end of the 435-byte file. The position 435 itself would be in range when
    // no EVLR is counted.
    HeaderLayout evlrPast = v14;
    evlrPast.evlr = 435 + 1;
    // The position is good, but one EVLR is stated and only 59 bytes follow, one fewer than its
    // 60-byte header: 435 + 60 = 495 against a file of 494.
    HeaderLayout evlrCut = v14;
    evlrCut.evlr = 435;
    evlrCut.nevlr = 1;
    // One byte before the end of the points, so it would overlap the last record.
    HeaderLayout evlrAmongPoints = v14;
    evlrAmongPoints.evlr = 434;
    // Adding the 60-byte header to 2^64 - 1 wraps round to 59, which looks well inside the file,
    // so the check has to hold without that sum.
    HeaderLayout evlrHuge = v14;
    evlrHuge.evlr = UINT64_MAX;
    evlrHuge.nevlr = 1;
    // The points end at 292 and 60 bytes follow, so the file has 352 bytes. The start at 293 is
    // inside it, but a 60-byte header there would end at 353.
    HeaderLayout waveformPast = v13;
    waveformPast.waveform = 292 + 1;
    HeaderLayout waveformInHeader = v13;
    waveformInHeader.waveform = 100;
    // Each of the three is one byte below its format's size: 28, 30 and 67. Extra bytes are
    // allowed, missing ones are not.
    HeaderLayout short1 = layout(2, 1, 27);
    HeaderLayout short6 = layout(4, 6, 29);
    HeaderLayout short10 = layout(4, 10, 66);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    // The message is compared as the whole output, so a file must draw exactly one complaint. That
    // also fixes the order of checks: format 4 in 1.2 keeps the 34-byte records of format 3, too
    // short for format 4, yet the format is what must be reported.
    const Case cases[] = {
        {"version 1.5", with(good14, 25, 5), "\nCannot handle las files of version 1.5\n"},
        {"version 2.0", with(good14, 24, 2), "\nCannot handle las files of version 2.x\n"},
        {"1.4 header cut", Bytes(good14.begin(), good14.begin() + 300),
         "\nt.las is too short to hold a LAS 1.4 header (300 of 375 bytes)\n"},
        {"1.3 header cut", Bytes(good13.begin(), good13.begin() + 234),
         "\nt.las is too short to hold a LAS 1.3 header (234 of 235 bytes)\n"},
        {"format 4 in 1.2", with(las(layout(2, 3)), 104, 4),
         "\nPointDataFormatID in t.las is 4. Only 0, 1, 2, or 3 is accepted\n"},
        {"format 6 in 1.3", with(good13, 104, 6), "\nPointDataFormatID in t.las is 6. Only 0 to 5 is accepted in LAS 1.3\n"},
        {"format 11 in 1.4", with(good14, 104, 11),
         "\nPointDataFormatID in t.las is 11. Only 0 to 10 is accepted in LAS 1.4\n"},
        {"compressed format 134", with(good14, 104, 134),
         "\nPointDataFormatID in t.las is 134. Only 0 to 10 is accepted in LAS 1.4\n"},
        {"format 1 of 27 bytes", las(short1), "\nData format of t.las (1) is incompatible with Length of Data Record (27)\n"},
        {"format 6 of 29 bytes", las(short6), "\nData format of t.las (6) is incompatible with Length of Data Record (29)\n"},
        {"format 10 of 66 bytes", las(short10),
         "\nData format of t.las (10) is incompatible with Length of Data Record (66)\n"},
        {"HeaderSize 374 in 1.4", las(smallHeader, {Bytes(30, 1), Bytes(30, 2)}),
         "\nHeaderSize of t.las is 374, below the 375 bytes of a LAS 1.4 header\n"},
        {"HeaderSize 227 in 1.3", las(smallHeader13, {Bytes(57, 1)}),
         "\nHeaderSize of t.las is 227, below the 235 bytes of a LAS 1.3 header\n"},
        {"OffsetToData inside HeaderSize", las(inside, {Bytes(30, 1), Bytes(30, 2)}),
         "\nOffsetToData of t.las is 300, inside the 400-byte header\n"},
        {"one record fewer than stated", las(more, {Bytes(30, 1), Bytes(30, 2)}),
         "\nFile t.las holds 2 whole point records, fewer than the 3 its header states\n"},
        {"2^64 - 1 points stated", las(huge, {Bytes(30, 1), Bytes(30, 2)}),
         "\nFile t.las holds 2 whole point records, fewer than the 18446744073709551615 its header states\n"},
        {"EVLR past the end", las(evlrPast, {Bytes(30, 1), Bytes(30, 2)}),
         "\nt.las states its first extended VLR at byte 436, past its end (435 bytes)\n"},
        {"EVLR header cut", las(evlrCut, {Bytes(30, 1), Bytes(30, 2)}, Bytes(59, 0)),
         "\nt.las states its first extended VLR at byte 435, past its end (494 bytes)\n"},
        {"EVLR at 2^64 - 1", las(evlrHuge, {Bytes(30, 1), Bytes(30, 2)}),
         "\nt.las states its first extended VLR at byte 18446744073709551615, past its end (435 bytes)\n"},
        {"EVLR among the points", las(evlrAmongPoints, {Bytes(30, 1), Bytes(30, 2)}),
         "\nt.las states its first extended VLR at byte 434, before the end of its point records (435)\n"},
        {"waveform past the end", las(waveformPast, {Bytes(57, 1)}, Bytes(60, 0)),
         "\nt.las states its waveform data packet record at byte 293, past its end (352 bytes)\n"},
        {"waveform in the header", las(waveformInHeader, {Bytes(57, 1)}, Bytes(60, 0)),
         "\nt.las states its waveform data packet record at byte 100, before the end of its point records (292)\n"},
    };
    for (const Case& c : cases) {
        fixture::write_file("t.las", c.bytes);
        // Starts at the success value, so a pass needs the call to return -1.
        int16_t result = 0;
        LASFile f;
        EXPECT_EQ(printed([&] { result = check_las_file("t.las", &f); }), c.message) << c.what;
        EXPECT_EQ(result, -1) << c.what;
    }
}

// check_las keeps its documented answers for the family's other tools: 1.3 and 1.4 are
// refused, and so are records with extra bytes.
TEST_F(LasModel, CheckLasStillRefusesWhatItRefused) {
    HeaderLayout v14 = layout(4, 6);
    fixture::write_file("a.las", las(v14));
    // 38 is the 34 bytes of format 3 plus 4, a layout that check_las_file accepts. The two
    // functions differ on purpose here, so merging their checks would break this test.
    fixture::write_file("b.las", las(layout(2, 3, 38)));
    int16_t type = 0;
    EXPECT_EQ(printed([&] { type = check_las("a.las"); }), "\nCannot handle las files of version 1.4\n");
    EXPECT_EQ(type, -1);
    EXPECT_EQ(printed([&] { type = check_las("b.las"); }),
              "\nData format of b.las (3) is incompatible with Length of Data Record (38)\n");
    EXPECT_EQ(type, -1);
}

// ---------------------------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------------------------

// Byte 14 of 0, 7, 8 and 15 (and 0xF9, 0x5E: numbers of returns above): four bits of it from
// format 6 on, three before, where 8 is return 0 and 15 return 7.
TEST(LasModelSums, ReturnBitsOfTheFormat) {
    // The low three bits give 0, 7, 0, 7, 1, 6, 1, 1; the low four give 0, 7, 8, 15, 9, 14, 1, 1.
    const uint8_t byte14[] = {0, 7, 8, 15, 0xF9, 0x5E, 1, 1};
    struct Case {
        unsigned format;
        size_t length;
        // Entry k is return k + 1, and return 0 has no entry. So the entries add up to 6 of the 8
        // points with three bits, where two points have return 0, and to 7 with four bits.
        uint64_t byReturn[15];
    };
    // Format 10 is given 70 bytes, 3 more than its size: the step from record to record must be
    // the length passed in, not the format's own.
    const Case cases[] = {
        {3, 34, {3, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {5, 63, {3, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, 30, {2, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1}},
        {10, 70, {2, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        Bytes block;
        for (uint8_t b : byte14) fixture::append(block, fixture::record(1, 2, 3, b, c.length));
        LASPointSums sums;
        sum_las_points(&sums, block.data(), std::size(byte14), c.length, c.format);
        // Points with return 0 still belong to the count, which is why it can exceed the sum of
        // byReturn.
        EXPECT_EQ(sums.count, 8u) << c.format;
        for (int k = 0; k < 15; ++k) EXPECT_EQ(sums.byReturn[k], c.byReturn[k]) << c.format << " return " << k + 1;
    }
}

// Sums go on across calls, and the extremes are those of the stored integers.
TEST(LasModelSums, AcrossCallsAndExtremes) {
    LASPointSums sums;
    const Bytes a = fixture::record(-5, 7, INT32_MIN, 15, 30);
    const Bytes b = fixture::record(INT32_MAX, -8, 4, 14, 30);
    sum_las_points(&sums, a.data(), 1, 30, 6);
    sum_las_points(&sums, b.data(), 1, 30, 6);
    // Zero records must leave count, returns and extremes as they were.
    sum_las_points(&sums, b.data(), 0, 30, 6);
    EXPECT_EQ(sums.count, 2u);
    EXPECT_EQ(sums.byReturn[14], 1u);
    EXPECT_EQ(sums.byReturn[13], 1u);
    EXPECT_EQ(sums.minXYZ[0], -5);
    EXPECT_EQ(sums.maxXYZ[0], INT32_MAX);
    EXPECT_EQ(sums.minXYZ[1], -8);
    EXPECT_EQ(sums.maxXYZ[1], 7);
    EXPECT_EQ(sums.minXYZ[2], INT32_MIN);
    EXPECT_EQ(sums.maxXYZ[2], 4);
}

// ---------------------------------------------------------------------------------------------
// Header setters
// ---------------------------------------------------------------------------------------------

template <class Header>
Bytes bytes_of(const Header& h) {
    // Copies the struct's memory as it lies, so the offsets read from the result are those of the
    // file only if the struct has no padding; header_from checks its size.
    Bytes b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

template <class Header>
Header header_from(const HeaderLayout& s) {
    Header h;
    const Bytes b = fixture::header(s);
    // EXPECT, not ASSERT: a fatal GoogleTest assertion returns without a value, so it cannot be
    // used in a function that returns one.
    EXPECT_EQ(b.size(), sizeof h);
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

// The count is independent of byReturn and need not equal its sum. At most 15 returns may be
// given; those left out keep the 0 that a new LASPointSums holds.
LASPointSums sums_of(uint64_t count, std::vector<uint64_t> byReturn) {
    LASPointSums s;
    s.count = count;
    for (size_t k = 0; k < byReturn.size(); ++k) s.byReturn[k] = byReturn[k];
    // Stored integers, not coordinates. The setters must scale them: X from -100 to 300 is
    // expected as -1.0 to 3.0, Y 50 as 0.5, and Z from -4 to 8 as -0.04 to 0.08.
    s.minXYZ[0] = -100;
    s.maxXYZ[0] = 300;
    s.minXYZ[1] = s.maxXYZ[1] = 50;
    s.minXYZ[2] = -4;
    s.maxXYZ[2] = 8;
    return s;
}

// The legacy rule at its edges: a count of 2^32 - 1 in format 5 fills the legacy fields, 2^32
// does not, and format 6 never does; the 64-bit fields always hold the counts.
TEST(LasModelHeader, Las14LegacyRule) {
    struct Case {
        uint8_t format;
        uint64_t count;
        uint32_t legacy;
        uint32_t legacyByReturn[5];
    };
    // Returns 6, 7 and 15 are set so that values with no legacy field are seen to reach the 64-bit
    // ones. They add up to 285, not the 335 used below: the setter copies both and does not
    // reconcile them.
    const std::vector<uint64_t> byReturn = {10, 20, 30, 40, 50, 60, 70, 0, 0, 0, 0, 0, 0, 0, 5};
    // The count of 2^64 - 1 catches a plain cut to 32 bits, which would store 4294967295. For 2^32
    // the cut also gives 0, so there it is the legacy returns, which must be 0 as well, that tell
    // the difference.
    const Case cases[] = {
        {0, 4294967295u, 4294967295u, {10, 20, 30, 40, 50}},
        {5, 4294967295u, 4294967295u, {10, 20, 30, 40, 50}},
        {5, 4294967296u, 0, {0, 0, 0, 0, 0}},
        {3, 18446744073709551615u, 0, {0, 0, 0, 0, 0}},
        {6, 335, 0, {0, 0, 0, 0, 0}},
        {10, 1, 0, {0, 0, 0, 0, 0}},
        {1, 335, 335, {10, 20, 30, 40, 50}},
    };
    for (const Case& c : cases) {
        HeaderLayout s = layout(4, c.format);
        // A stale count that every case must replace, so a legacy 0 has to come from the setter
        // and not from a field it skipped.
        s.count = 999;
        LAS14Header h = header_from<LAS14Header>(s);
        const LASPointSums sums = sums_of(c.count, byReturn);
        set_header_from_point_sums(&h, &sums);
        const Bytes b = bytes_of(h);
        const std::string at = "format " + std::to_string(c.format) + " count " + std::to_string(c.count);
        EXPECT_EQ(fixture::get<uint64_t>(b, 247), c.count) << at;
        for (int k = 0; k < 15; ++k) EXPECT_EQ(fixture::get<uint64_t>(b, 255 + 8 * k), byReturn[k]) << at << " " << k;
        EXPECT_EQ(fixture::get<uint32_t>(b, 107), c.legacy) << at;
        for (int k = 0; k < 5; ++k) EXPECT_EQ(fixture::get<uint32_t>(b, 111 + 4 * k), c.legacyByReturn[k]) << at;
        EXPECT_EQ(fixture::get<double>(b, 179), 3.0) << at;
        EXPECT_EQ(fixture::get<double>(b, 187), -1.0) << at;
        EXPECT_EQ(fixture::get<double>(b, 211), 0.08) << at;
        EXPECT_EQ(fixture::get<double>(b, 219), -0.04) << at;
        // The positions and everything else are the header's own.
        const Bytes before = fixture::header(s);
        for (size_t k = 0; k < b.size(); ++k) {
            // Leaves out what the setter may write: legacy counts in 107 to 130, bounds in 179 to
            // 226 and 64-bit counts from 247 on. The scales and offsets in 131 to 178 and the
            // positions in 227 to 246 must match the block as built.
            if ((k < 107 || k >= 131) && (k < 179 || k >= 227) && k < 247) {
                EXPECT_EQ(b[k], before[k]) << at << " byte " << k;
            }
        }
    }
}

// Versions 1.0 to 1.3 take the count and returns 1 to 5 in their 32-bit fields; a 1.3 block keeps
// its waveform position. No record: counts and bounds 0.
TEST(LasModelHeader, Las12And13Counts) {
    // 4000000000 is above INT32_MAX but fits in 32 unsigned bits, so it shows a signed conversion
    // on the way. Returns 6 and 7 have no field in these versions and are dropped.
    const LASPointSums sums = sums_of(4000000000u, {1, 2, 3, 4, 5, 6, 7});
    HeaderLayout s13 = layout(3, 5);
    // Needs more than 32 bits, so all 8 bytes of the position must survive.
    s13.waveform = 123456789012u;
    LAS13Header h13 = header_from<LAS13Header>(s13);
    set_header_from_point_sums(&h13, &sums);
    LAS12Header h12 = header_from<LAS12Header>(layout(2, 3));
    set_header_from_point_sums(&h12, &sums);
    for (const Bytes& b : {bytes_of(h13), bytes_of(h12)}) {
        EXPECT_EQ(fixture::get<uint32_t>(b, 107), 4000000000u);
        const uint32_t want[5] = {1, 2, 3, 4, 5};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(fixture::get<uint32_t>(b, 111 + 4 * k), want[k]);
        EXPECT_EQ(fixture::get<double>(b, 179), 3.0);
        EXPECT_EQ(fixture::get<double>(b, 203), 0.5);
    }
    EXPECT_EQ(fixture::get<uint64_t>(bytes_of(h13), 227), 123456789012u);
    // A new LASPointSums has seen no point, so its extremes are not real values and must not be
    // scaled into the bounds. h13 is used again because its fields now hold non-zero values that
    // the setter has to clear.
    const LASPointSums none;
    set_header_from_point_sums(&h13, &none);
    const Bytes b = bytes_of(h13);
    EXPECT_EQ(fixture::get<uint32_t>(b, 107), 0u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(fixture::get<double>(b, 179 + 8 * k), 0.0);
}

}  // namespace

namespace {

// The setter of the block's own version: 1.2 and 1.3 blocks get the 32-bit counts and keep every
// byte from 227 on, a 1.4 block the 64-bit counts and the legacy rule.
TEST(LasModelHeader, SetterOfTheBlocksVersion) {
    const LASPointSums sums = sums_of(7, {3, 4});
    for (uint8_t minor : {0, 2, 3, 4}) {
        // Format 6 in 1.4 makes the legacy fields 0, while format 1 is valid in the older versions
        // and fills them. The two outcomes at 107 and 111 thus show which rule was applied.
        HeaderLayout s = layout(minor, minor == 4 ? 6 : 1);
        Bytes before = fixture::header(s);
        before.resize(375, 0x5A);  // beyond a 1.2 or 1.3 header: must stay as it is
        // The 1.4 struct serves as the block for every version, as it is the largest; the setter
        // has to go by the version stored in the block, not by the struct's type.
        LAS14Header h;
        std::memcpy(&h, before.data(), sizeof h);
        set_header_of_version_from_point_sums(&h, &sums);
        const Bytes b = bytes_of(h);
        const std::string at = "1." + std::to_string(minor);
        EXPECT_EQ(fixture::get<uint32_t>(b, 107), minor == 4 ? 0u : 7u) << at;
        EXPECT_EQ(fixture::get<uint32_t>(b, 111), minor == 4 ? 0u : 3u) << at;
        EXPECT_EQ(fixture::get<double>(b, 179), 3.0) << at;
        if (minor == 4) {
            EXPECT_EQ(fixture::get<uint64_t>(b, 247), 7u);
            // 263 is 255 + 8, the second return.
            EXPECT_EQ(fixture::get<uint64_t>(b, 263), 4u);
        } else {
            // Covers the waveform position of a 1.3 header as well as the filler. A setter that
            // took the struct for a 1.4 header would write its 64-bit counts from 247 on and fail
            // here.
            EXPECT_TRUE(std::equal(b.begin() + 227, b.end(), before.begin() + 227)) << at;
        }
    }
}

}  // namespace
