// The block reader and writer of LAS or LAZ: the preamble as it lies in the file, records read
// in blocks, LAS to LAS byte for byte, LAS to LAZ and back with the compression marks, what
// follows the points, and the header made true at the end. Files are built byte by byte.
#include "laz_bytes.h"
#include "unit_support.h"

#include "Quorvex_LiDAR.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

using fixture::Bytes;
using fixture::get;
using fixture::put;

class Blocks : public unit::InTempDir {};

// Five format 3 records, returns 1, 2, 1, 3, 1; X from -5 to 40, Y from 0 to 70, Z from 7 to 300.
const int32_t XYZ[5][3] = {{10, 20, 300}, {-5, 2, 7}, {40, 70, 11}, {0, 0, 100}, {3, 9, 50}};
const uint8_t RETURNS[5] = {1, 2, 1, 3, 1};

Bytes records(size_t length = 34) {
    Bytes r;
    for (int k = 0; k < 5; ++k) fixture::append(r, fixture::record(XYZ[k][0], XYZ[k][1], XYZ[k][2], RETURNS[k], length));
    return r;
}

// A LAS 1.2 file of format 3: header of HeaderSize 230 (3 bytes past the 227), two VLRs (10 and 0
// bytes of data), 4 bytes after them, the records; its counts and bounds true of them (scale
// 0.25, so that every bound is a whole number of quarters; offsets 1000, 2000, 0).
Bytes las12() {
    fixture::HeaderLayout s;
    s.count = 5;
    s.header_size = 230;
    s.nvlr = 2;
    s.origin[0] = 1000;
    s.origin[1] = 2000;
    s.scale[0] = s.scale[1] = s.scale[2] = 0.25;
    Bytes v1 = fixture::vlr("LASF_Projection", 34735, Bytes(10, 0x11));
    Bytes v2 = fixture::vlr("other", 7, Bytes{});
    s.offset = static_cast<uint32_t>(230 + v1.size() + v2.size() + 4);
    Bytes f = fixture::header(s);
    put<uint32_t>(f, 111, 3);  // returns 1, 2, 3
    put<uint32_t>(f, 115, 1);
    put<uint32_t>(f, 119, 1);
    const double bounds[6] = {1010.0, 998.75, 2017.5, 2000.0, 75.0, 1.75};
    for (int k = 0; k < 6; ++k) put<double>(f, 179 + 8 * k, bounds[k]);
    fixture::append(f, Bytes{0xA1, 0xA2, 0xA3});
    fixture::append(f, v1);
    fixture::append(f, v2);
    fixture::append(f, Bytes{0xB1, 0xB2, 0xB3, 0xB4});
    fixture::append(f, records());
    return f;
}

// Reads name whole in blocks of `block` records and writes it to out (compressed or not).
Bytes copy(const char* name, const char* out, bool compress, size_t block) {
    LASBlockReader r;
    EXPECT_EQ(las_reader_open(&r, name), 0);
    FILE* f = std::fopen(out, "wb");
    LASBlockWriter w;
    las_writer_open(&w, f, out, r.preamble, compress);
    std::vector<unsigned char> buf(block * r.las.PointDataRecordLength);
    for (size_t n; (n = las_read_points(&r, buf.data(), block)) > 0;) las_write_points(&w, buf.data(), n);
    las_writer_end_points(&w, &r);
    las_writer_finish(&w);
    std::fclose(f);
    return fixture::read_file(out);
}

TEST_F(Blocks, PreambleAsItLies) {
    fixture::write_file("in.las", las12());
    LASBlockReader r;
    ASSERT_EQ(las_reader_open(&r, "in.las"), 0);
    EXPECT_FALSE(r.compressed);
    EXPECT_EQ(r.preamble.headerBytes, 227u);
    EXPECT_EQ(r.preamble.headerExtra, (Bytes{0xA1, 0xA2, 0xA3}));
    ASSERT_EQ(r.preamble.vlrs.size(), 2u);
    EXPECT_TRUE(las_record_is(r.preamble.vlrs[0].header.UserID, r.preamble.vlrs[0].header.RecordID,
                              "LASF_Projection", 34735));
    EXPECT_FALSE(las_record_is(r.preamble.vlrs[0].header.UserID, 34736, "LASF_Projection", 34735));
    EXPECT_FALSE(las_record_is(r.preamble.vlrs[0].header.UserID, 34735, "LASF_Projectio", 34735));
    EXPECT_EQ(r.preamble.vlrs[0].data, Bytes(10, 0x11));
    EXPECT_TRUE(r.preamble.vlrs[1].data.empty());
    EXPECT_EQ(r.preamble.tail, (Bytes{0xB1, 0xB2, 0xB3, 0xB4}));
    // Blocks of 2: 2, 2, 1, then none.
    std::vector<unsigned char> buf(2 * 34);
    const Bytes all = records();
    for (size_t want : {2u, 2u, 1u, 0u}) {
        const size_t at = static_cast<size_t>(r.recordsRead) * 34;
        ASSERT_EQ(las_read_points(&r, buf.data(), 2), want);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(want * 34), all.begin() + static_cast<ptrdiff_t>(at)));
    }
}

// Blocks handed out one at a time, read ahead by a thread of the reader's own when there are
// threads: the same records in the same blocks (the caller's buffer or the reader's, each the
// caller's to change until the next call) whatever the threads, past the reader's ring of four,
// the last block partly filled; and LAZ through the same call.
TEST_F(Blocks, NextPointsWhateverTheThreads) {
    fixture::write_file("in.las", las12());
    const Bytes all = records();
    for (unsigned threads : {1u, 2u, 8u}) {
        set_work_threads(threads);
        for (size_t block : {1u, 2u, 5u, 7u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block));
            LASBlockReader r;
            ASSERT_EQ(las_reader_open(&r, "in.las"), 0);
            std::vector<unsigned char> buf(block * 34);
            Bytes got;
            for (size_t n; (n = [&] {
                     unsigned char* at = nullptr;
                     const size_t k = las_next_points(&r, buf.data(), block, &at);
                     got.insert(got.end(), at, at + k * 34);
                     if (k != 0) at[0] ^= 0xFF;  // the caller's to change
                     return k;
                 }()) > 0;)
                EXPECT_LE(n, block);
            EXPECT_EQ(got, all);
            EXPECT_EQ(r.recordsRead, 5u);
        }
        // LAZ through the same call (one chunk: the records are decoded into the buffer).
        const Bytes laz = copy("in.las", "in.laz", true, 2);
        LASBlockReader z;
        ASSERT_EQ(las_reader_open(&z, "in.laz"), 0);
        std::vector<unsigned char> buf(3 * 34);
        Bytes got;
        std::vector<size_t> sizes;
        for (size_t n; (n = [&] {
                 unsigned char* at = nullptr;
                 const size_t k = las_next_points(&z, buf.data(), 3, &at);
                 got.insert(got.end(), at, at + k * 34);
                 if (k != 0) at[0] ^= 0xFF;
                 return k;
             }()) > 0;)
            sizes.push_back(n);
        EXPECT_EQ(got, all);
        EXPECT_EQ(sizes, (std::vector<size_t>{3, 2}));
        EXPECT_EQ(z.recordsRead, 5u);
    }
    set_work_threads(0);
}

// A file cut short while its blocks are read ahead (after its header was checked): the reading
// thread's read of a later block comes up short, and the block is read again by the checked
// read, which ends the run with the message and status of one thread.
TEST_F(Blocks, CutShortWhileReadAhead) {
    fixture::HeaderLayout h;
    h.count = 64;
    Bytes file = fixture::header(h);
    for (int32_t k = 0; k < 64; ++k) fixture::append(file, fixture::record(k, 2 * k, 3 * k));
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        fixture::write_file("cut.las", file);
        unit::expect_fatal(
            [&] {
                set_work_threads(threads);
                LASBlockReader r;
                if (las_reader_open(&r, "cut.las") != 0) return;
                std::vector<unsigned char> buf(34);
                unsigned char* at = nullptr;
                if (las_next_points(&r, buf.data(), 1, &at) != 1) return;
                // Past the blocks the ring of four holds ahead of the first.
                if (truncate("cut.las", static_cast<off_t>(227 + 34 * 32)) != 0) return;
                while (las_next_points(&r, buf.data(), 1, &at) == 1) {
                }
            },
            "\nFailed to read cut.las: unexpected end of file\n");
    }
}

// Work on each block where it is read: run once on every block, on one thread or (shared) on
// the reading threads, before the block is handed out, what it made of it kept in the slot
// given back; the records in the file's order whatever the threads.
TEST_F(Blocks, NextPointsWorkedOnWhateverTheThreads) {
    fixture::write_file("in.las", las12());
    Bytes all = records();
    for (size_t k = 0; k < all.size(); k += 34) all[k] ^= 0x5A;
    for (unsigned threads : {1u, 2u, 8u}) {
        set_work_threads(threads);
        for (bool shared : {false, true}) {
            for (size_t block : {1u, 2u, 5u}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block) +
                             (shared ? ", shared" : ""));
                LASBlockReader r;
                ASSERT_EQ(las_reader_open(&r, "in.las"), 0);
                std::vector<size_t> seen;
                const LASBlockWork work{[&](size_t slot, unsigned char* at, size_t n) {
                                            for (size_t k = 0; k < n; ++k) at[k * 34] ^= 0x5A;
                                            seen[slot] = n;
                                        },
                                        shared};
                seen.assign(las_work_slots(&r, &work, block), 0);
                std::vector<unsigned char> buf(block * 34);
                Bytes got;
                for (;;) {
                    unsigned char* at = nullptr;
                    size_t slot = 99;
                    const size_t n = las_next_points(&r, buf.data(), block, &at, &work, &slot);
                    if (n == 0) break;
                    ASSERT_LT(slot, seen.size());
                    EXPECT_EQ(seen[slot], n);
                    got.insert(got.end(), at, at + n * 34);
                }
                EXPECT_EQ(got, all);
            }
        }
    }
    set_work_threads(0);
}

// A VLR count that lies: the VLRs that lie whole are parsed, the rest stays in the tail, and
// LAS to LAS gives the file back byte for byte.
TEST_F(Blocks, LasToLasByteForByte) {
    Bytes in = las12();
    fixture::write_file("in.las", in);
    EXPECT_EQ(copy("in.las", "out.las", false, 3), in);
    put<uint32_t>(in, 100, 7);
    fixture::write_file("lying.las", in);
    LASBlockReader r;
    ASSERT_EQ(las_reader_open(&r, "lying.las"), 0);
    EXPECT_EQ(r.preamble.vlrs.size(), 2u);
    EXPECT_EQ(copy("lying.las", "out2.las", false, 5), in);
}

// Before 1.3 nothing follows the points: bytes after the last whole record (a partial record,
// junk left by a transfer) are not carried into the output.
TEST_F(Blocks, NothingCarriedAfterThePointsBefore13) {
    const Bytes in = las12();
    Bytes cut = in;
    fixture::append(cut, Bytes(13, 0xEE));
    fixture::write_file("junk.las", cut);
    EXPECT_EQ(copy("junk.las", "out.las", false, 4), in);
}

// LAS to LAZ: the format byte 131, the laszip VLR after the others and before the bytes that
// follow them (payload of compressor 2, three items), VLR count 3, OffsetToData 54 + 52 bytes
// further; every other preamble byte as it was. Back to LAS: the input, byte for byte.
TEST_F(Blocks, LasToLazAndBack) {
    const Bytes in = las12();
    fixture::write_file("in.las", in);
    const uint32_t offset = get<uint32_t>(in, 96);
    const size_t vlr_at = offset - 4;  // after the two VLRs, before the 4 bytes
    fixture::LazLayout layout;
    layout.items = fixture::items_for(3);
    const Bytes vlr = fixture::vlr("laszip encoded", 22204, fixture::laszip_payload(layout));
    ASSERT_EQ(vlr.size(), 54u + 52u);
    for (size_t block : {1u, 4u, 100u}) {
        const Bytes laz = copy("in.las", "out.laz", true, block);
        ASSERT_GT(laz.size(), offset + vlr.size());
        EXPECT_EQ(laz[104], 131);
        EXPECT_EQ(get<uint32_t>(laz, 100), 3u);
        EXPECT_EQ(get<uint32_t>(laz, 96), offset + vlr.size());
        Bytes head(laz.begin(), laz.begin() + static_cast<ptrdiff_t>(vlr_at));
        head[104] = in[104];
        put<uint32_t>(head, 100, 2);
        put<uint32_t>(head, 96, offset);
        EXPECT_EQ(head, Bytes(in.begin(), in.begin() + static_cast<ptrdiff_t>(vlr_at)));
        const auto at = laz.begin() + static_cast<ptrdiff_t>(vlr_at);
        EXPECT_TRUE(std::equal(vlr.begin(), vlr.begin() + 22, at));  // reserved, user, record, length
        EXPECT_TRUE(std::equal(vlr.begin() + 54, vlr.end(), at + 54));
        EXPECT_EQ(Bytes(at + 106, at + 110), (Bytes{0xB1, 0xB2, 0xB3, 0xB4}));
        fixture::write_file("out.laz", laz);
        EXPECT_EQ(copy("out.laz", "back.las", false, block), in);
        EXPECT_EQ(copy("out.laz", "again.laz", true, block), laz);
    }
}

// Records left out: the header's counts and bounds are those of the records written, for its
// version; with none written, 0 and bounds 0.
TEST_F(Blocks, HeaderFromTheRecordsWritten) {
    fixture::write_file("in.las", las12());
    LASBlockReader r;
    ASSERT_EQ(las_reader_open(&r, "in.las"), 0);
    std::vector<unsigned char> buf(5 * 34);
    ASSERT_EQ(las_read_points(&r, buf.data(), 5), 5u);
    for (bool compress : {false, true}) {
        const char* name = compress ? "two.laz" : "two.las";
        FILE* f = std::fopen(name, "wb");
        LASBlockWriter w;
        las_writer_open(&w, f, name, r.preamble, compress);
        las_write_points(&w, buf.data() + 34, 2);  // records 2 and 3: returns 2 and 1
        las_writer_end_points(&w, &r);
        las_writer_finish(&w);
        std::fclose(f);
        const Bytes out = fixture::read_file(name);
        EXPECT_EQ(get<uint32_t>(out, 107), 2u);
        EXPECT_EQ(get<uint32_t>(out, 111), 1u);
        EXPECT_EQ(get<uint32_t>(out, 115), 1u);
        EXPECT_EQ(get<uint32_t>(out, 119), 0u);
        const double bounds[6] = {1010.0, 998.75, 2017.5, 2000.5, 2.75, 1.75};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(get<double>(out, 179 + 8 * k), bounds[k]) << name << " " << k;
    }
}

// A 60-byte EVLR header (user id at 2, record id 18, length 20) and its payload.
Bytes evlr(const char* user_id, uint16_t record_id, const Bytes& payload) {
    Bytes e(60, 0);
    std::memcpy(e.data() + 2, user_id, std::strlen(user_id));
    put<uint16_t>(e, 18, record_id);
    put<uint64_t>(e, 20, payload.size());
    fixture::append(e, payload);
    return e;
}

// LAS 1.4 of format 6: the given VLRs, the five records, then the given EVLRs; its counts and
// bounds those of the records in 1.4 terms (returns 1, 2, 3 of 15; bounds in quarters).
Bytes las14_with(const std::vector<Bytes>& vlrs, const std::vector<Bytes>& evlrs) {
    const Bytes pts = records(30);
    fixture::HeaderLayout s;
    s.minor = 4;
    s.format = 6;
    s.count = 5;
    s.scale[0] = s.scale[1] = s.scale[2] = 0.25;
    s.nvlr = static_cast<uint32_t>(vlrs.size());
    s.offset = 375;
    for (const Bytes& v : vlrs) s.offset += static_cast<uint32_t>(v.size());
    s.evlr = evlrs.empty() ? 0 : s.offset + pts.size();
    s.nevlr = static_cast<uint32_t>(evlrs.size());
    Bytes f = fixture::header(s);
    put<uint64_t>(f, 255, 3);
    put<uint64_t>(f, 263, 1);
    put<uint64_t>(f, 271, 1);
    const double bounds[6] = {10.0, -1.25, 17.5, 0.0, 75.0, 1.75};
    for (int k = 0; k < 6; ++k) put<double>(f, 179 + 8 * k, bounds[k]);
    for (const Bytes& v : vlrs) fixture::append(f, v);
    fixture::append(f, pts);
    for (const Bytes& e : evlrs) fixture::append(f, e);
    return f;
}

// LAS 1.4 of format 6 with two EVLRs after the points: to LAZ, the EVLRs follow the chunk
// table and the header says where; back to LAS, the input byte for byte.
TEST_F(Blocks, ExtendedRecordsFollowThePoints) {
    const Bytes evlrs[2] = {evlr("evlr", 1, Bytes(5, 0)), evlr("evlr", 2, Bytes(10, 0))};
    const Bytes in = las14_with({}, {evlrs[0], evlrs[1]});
    fixture::write_file("in.las", in);
    const Bytes laz = copy("in.las", "out.laz", true, 2);
    EXPECT_EQ(laz[104], 134);
    EXPECT_EQ(get<uint32_t>(laz, 243), 2u);
    const uint64_t at = get<uint64_t>(laz, 235);
    Bytes both = evlrs[0];
    fixture::append(both, evlrs[1]);
    ASSERT_EQ(at + both.size(), laz.size());
    EXPECT_TRUE(std::equal(both.begin(), both.end(), laz.begin() + static_cast<ptrdiff_t>(at)));
    EXPECT_EQ(copy("out.laz", "back.las", false, 3), in);
}

// A COPC input: its `copc` VLRs (the info, record 1, first; the extents, record 10000) and its
// `copc` EVLRs (the hierarchy, record 1000, and another) describe the input's points, which an
// output no longer holds: none of them is carried, to LAZ or to LAS; the other VLR and EVLR are.
// The COPC file is the library's LAZ of a 1.4 file with the copc VLRs spliced in before the others,
// every position after them moved by as much.
TEST_F(Blocks, CopcRecordsDropped) {
    const Bytes projection = fixture::vlr("LASF_Projection", 2112, Bytes(4, 0x22));
    const Bytes other = evlr("other", 7, Bytes(5, 0x33));
    fixture::write_file("plain.las", las14_with({projection}, {evlr("copc", 1000, Bytes(32, 0x44)), other,
                                                              evlr("copc", 10000, Bytes(48, 0x55))}));
    Bytes copc = copy("plain.las", "plain.laz", true, 2);
    Bytes spliced = fixture::vlr("copc", 1, Bytes(160, 0x66));
    fixture::append(spliced, fixture::vlr("copc", 10000, Bytes(48, 0x77)));
    copc.insert(copc.begin() + 375, spliced.begin(), spliced.end());
    const uint32_t offset = get<uint32_t>(copc, 96) + static_cast<uint32_t>(spliced.size());
    put<uint32_t>(copc, 96, offset);
    put<uint32_t>(copc, 100, get<uint32_t>(copc, 100) + 2);
    put<int64_t>(copc, offset, get<int64_t>(copc, offset) + static_cast<int64_t>(spliced.size()));  // the chunk table
    put<uint64_t>(copc, 235, get<uint64_t>(copc, 235) + spliced.size());
    fixture::write_file("tile.copc.laz", copc);

    const Bytes expected = las14_with({projection}, {other});
    EXPECT_EQ(copy("tile.copc.laz", "out.las", false, 2), expected);
    const Bytes laz = copy("tile.copc.laz", "out.laz", true, 2);
    ASSERT_EQ(get<uint32_t>(laz, 100), 2u);  // the projection and the laszip VLR
    for (size_t at = 375, k = 0; k < 2; ++k, at += 54 + get<uint16_t>(laz, at + 20))
        EXPECT_NE(std::memcmp(laz.data() + at + 2, "copc\0", 5), 0) << "VLR " << k;
    EXPECT_EQ(get<uint32_t>(laz, 243), 1u);
    const uint64_t at = get<uint64_t>(laz, 235);
    ASSERT_EQ(at + other.size(), laz.size());
    EXPECT_TRUE(std::equal(other.begin(), other.end(), laz.begin() + static_cast<ptrdiff_t>(at)));
    EXPECT_EQ(copy("out.laz", "back.las", false, 3), expected);
}

// A format the codec does not compress, and a .laz name on plain points, are refused by name.
TEST_F(Blocks, Refusals) {
    fixture::HeaderLayout s;
    s.minor = 3;
    s.format = 4;
    s.count = 1;
    s.offset = 235;
    Bytes in = fixture::header(s);
    fixture::append(in, fixture::record(1, 2, 3, 1, 57));
    fixture::write_file("wave.las", in);
    unit::expect_fatal([] { copy("wave.las", "out.laz", true, 1); },
                       "\nPoint format 4 cannot be written compressed to out.laz\n");
    fixture::write_file("plain.LAZ", las12());
    LASBlockReader r;
    EXPECT_EQ(unit::printed([&] { EXPECT_EQ(las_reader_open(&r, "plain.LAZ"), -1); }),
              "\nplain.LAZ is named .laz but its points are not compressed (PointDataFormatID 3)\n");
}

// A LAZ name: longer than four characters, ".laz" in any case; nothing printed.
TEST(BlockNames, NamedLaz) {
    const struct {
        const char* name;
        bool laz;
    } cases[] = {{"a.laz", true}, {"TILE.LAZ", true}, {"t.LaZ", true}, {".laz", false}, {"a.las", false},
                 {"alaz", false}, {"a.lazy", false}, {"a.la", false}, {"", false}, {"dir.laz/a.las", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(unit::printed([&] { EXPECT_EQ(las_named_laz(c.name), c.laz) << c.name; }), "");
    }
}

}  // namespace
