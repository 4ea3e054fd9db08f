// The LAZ container and the pointwise items through small files built byte by byte: round
// trips of every point format through the writer and reader, the chunk table against streams
// the reference writer made, and the refusals of what cannot be decoded or does not add up.
#include "laz_bytes.h"
#include "laz_records.h"
#include "laz_support.h"
#include "unit_support.h"

#include "Quorvex_LiDAR.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using fixture::Bytes;
using fixture::put;

using lazt::make_records;

namespace {

class LazContainer : public unit::InTempDir {};

// A LAZ file of the records through the library's writer, in chunks of chunk_size, its items
// of the given version, written in blocks of `block` records (0: blocks of 1, 3, 7, 15, ...
// records).
Bytes write_laz(int format, uint16_t extra, const Bytes& records, uint32_t chunk_size, uint16_t version = 2,
                size_t block = 0) {
    const uint16_t length = static_cast<uint16_t>(fixture::record_length(format) + extra);
    const uint32_t count = static_cast<uint32_t>(records.size() / length);
    fixture::LazLayout layout;
    layout.chunk_size = chunk_size;
    layout.items = fixture::items_for(format, extra, version);
    const Bytes head = fixture::laz_head(format, count, length, layout);
    fixture::write_file("w.laz", head);
    FILE* f = std::fopen("w.laz", "r+b");
    std::fseek(f, 0, SEEK_END);
    LazInfo info;
    EXPECT_TRUE(laz_info_for_format(static_cast<uint8_t>(format), length, info));
    info.chunk_size = chunk_size;
    for (LazItem& i : info.items) i.version = version;
    LazWriter w;
    laz_writer_open(w, f, "w.laz", info, length);
    // In uneven blocks, so that blocks end inside chunks and on their ends.
    for (size_t done = 0, n = block != 0 ? block : 1; done < count; done += n, n = block != 0 ? block : n * 2 + 1)
        laz_write_records(w, records.data() + done * length, std::min<size_t>(n, count - done));
    laz_writer_finish(w);
    std::fclose(f);
    return fixture::read_file("w.laz");
}

TEST_F(LazContainer, RoundTrips) {
    struct Case { int format; uint16_t extra; uint32_t count; };
    const Case cases[] = {
        {0, 0, 1}, {0, 0, 2}, {0, 0, 7}, {0, 0, 8}, {0, 0, 300}, {1, 0, 1}, {1, 0, 300}, {2, 0, 300},
        {3, 0, 1}, {3, 0, 6}, {3, 0, 300}, {0, 1, 50}, {1, 5, 300}, {3, 4, 300}, {2, 200, 30},
    };
    const uint32_t chunk = 7;
    for (uint16_t version : {1, 2})
    for (const Case& c : cases) {
        const Bytes records = make_records(c.format, c.extra, c.count, c.count * 31 + c.format);
        const Bytes laz = write_laz(c.format, c.extra, records, chunk, version);
        const lazt::Las l = lazt::parse_las(laz);
        // The table's position at OffsetToData; there a version of 0 and the chunk count.
        const uint64_t table = lazt::le(laz, l.offset, 8);
        ASSERT_LT(table + 8, laz.size()) << c.format << " " << c.count;
        EXPECT_EQ(lazt::le(laz, table, 4), 0u);
        EXPECT_EQ(lazt::le(laz, table + 4, 4), (c.count + chunk - 1) / chunk);
        // A chunk's first record is stored as it is, right after the position.
        const size_t length = fixture::record_length(c.format) + c.extra;
        EXPECT_EQ(Bytes(laz.begin() + static_cast<long>(l.offset + 8), laz.begin() + static_cast<long>(l.offset + 8 + length)),
                  Bytes(records.begin(), records.begin() + static_cast<long>(length)));
        for (size_t block : {size_t{1}, size_t{3}, size_t{1000}}) {
            const Bytes got = lazt::decode_file("w.laz", block);
            ASSERT_EQ(got.size(), records.size());
            const size_t first = lazt::first_difference(got, records);
            EXPECT_EQ(first, got.size()) << "version " << version << " format " << c.format << " extra " << c.extra << " count " << c.count
                                         << ": record " << first / length << " byte " << first % length;
        }
    }
}

// GPS times as the item codes them: unchanged, regular, multiples, negatives, jumps beyond 32
// bits of the double's integer, and two and three interleaved sequences (flight lines).
TEST_F(LazContainer, GpsTimeSequences) {
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) times.push_back(1000.0);
    for (int i = 0; i < 200; ++i) times.push_back(1000.0 + i * 1e-4);
    for (int i = 0; i < 50; ++i) times.push_back(times.back() + (i % 7) * 3e-4);
    for (int i = 0; i < 50; ++i) times.push_back(times.back() - (i % 3) * 1e-4);
    for (int i = 0; i < 100; ++i) times.push_back(i % 2 ? 5000.0 + i * 1e-3 : 9.0e8 + i * 1e-3);
    for (int i = 0; i < 120; ++i) times.push_back(i % 3 == 0 ? 1.0 + i : i % 3 == 1 ? 2.0e9 - i : -7.5e7 + i * 0.1);
    for (int i = 0; i < 30; ++i) times.push_back(std::ldexp(1.0, i * 30 - 400));
    times.push_back(std::nan(""));
    times.push_back(-0.0);
    times.push_back(1.0e300);
    Bytes records = make_records(1, 0, static_cast<uint32_t>(times.size()), 5);
    for (size_t i = 0; i < times.size(); ++i) put<double>(records, i * 28 + 20, times[i]);
    for (uint16_t version : {1, 2})
        for (uint32_t chunk : {50000u, 64u}) {
            write_laz(1, 0, records, chunk, version);
            const Bytes got = lazt::decode_file("w.laz");
            const size_t first = lazt::first_difference(got, records);
            EXPECT_EQ(first, records.size()) << "version " << version << " chunk " << chunk << ": record " << first / 28;
        }
}

// The reference writer's tables for one chunk: 275802 bytes (PDAL) and 17862 bytes (LASzip).
TEST(LazChunkTable, ReferenceStreams) {
    struct Case { uint64_t size; Bytes stream; };
    const Case cases[] = {
        {275802, {0x97, 0x78, 0x2e, 0x87, 0x00, 0x00, 0x00}},
        {17862, {0x78, 0x96, 0x05, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(laz_encode_chunk_table({c.size}, {0}, false), c.stream) << c.size;
        std::vector<uint64_t> sizes, points;
        ASSERT_TRUE(laz_decode_chunk_table(c.stream.data(), c.stream.size(), 1, false, sizes, points));
        EXPECT_EQ(sizes, std::vector<uint64_t>{c.size});
        // One byte short, the stream runs past its end.
        EXPECT_FALSE(laz_decode_chunk_table(c.stream.data(), c.stream.size() - 1, 1, false, sizes, points));
    }
}

// Variable chunks: each entry's point count (context 0) before its size (context 1).
TEST(LazChunkTable, VariableRoundTrip) {
    const std::vector<uint64_t> sizes{1000, 1003, 999, 70000, 12, 0x7FFFFFFF, 5};
    const std::vector<uint64_t> points{100, 100, 99, 8000, 1, 1u << 30, 1};
    for (bool variable : {false, true}) {
        const Bytes stream = laz_encode_chunk_table(sizes, points, variable);
        std::vector<uint64_t> s, p;
        ASSERT_TRUE(laz_decode_chunk_table(stream.data(), stream.size(), 7, variable, s, p));
        EXPECT_EQ(s, sizes);
        if (variable) {
            EXPECT_EQ(p, points);
        }
    }
}

// What the decoder does not handle is refused by name before any point is read.
TEST_F(LazContainer, Refusals) {
    struct Case { const char* what; fixture::LazLayout layout; uint16_t reclen; const char* message; };
    auto layout = [](uint16_t compressor, uint16_t coder, std::vector<fixture::LazItemLayout> items, uint32_t chunk = 50000) {
        fixture::LazLayout s;
        s.compressor = compressor;
        s.coder = coder;
        s.items = std::move(items);
        s.chunk_size = chunk;
        return s;
    };
    const std::vector<fixture::LazItemLayout> f3 = fixture::items_for(3);
    const Case cases[] = {
        {"compressor 1", layout(1, 0, f3), 34, "compressor 1 (LASzip 1.x, pointwise, without chunks)"},
        {"compressor 0", layout(0, 0, f3), 34, "compressor 0 (none) in a laszip VLR"},
        {"compressor 3, wave packets", layout(3, 0, {{10, 30, 3}, {13, 29, 3}}), 59, "wave packet items (wave packet descriptors)"},
        {"compressor 3, version 4", layout(3, 0, {{10, 30, 4}}), 30, "point14 items of version 4"},
        {"compressor 4", layout(4, 0, f3), 34, "compressor 4, which is unknown"},
        {"coder", layout(2, 1, f3), 34, "coder 1, which is not the arithmetic coder (0)"},
        {"wave packets", layout(2, 0, {{6, 20, 2}, {7, 8, 2}, {9, 29, 1}}), 57, "wave packet 13 items (wave packet descriptors)"},
        {"version 3", layout(2, 0, {{6, 20, 3}}), 20, "point10 items of version 3"},
        {"version 0", layout(2, 0, {{6, 20, 2}, {8, 6, 0}}), 26, "RGB 12 items of version 0"},
        {"unknown item", layout(2, 0, {{6, 20, 2}, {3, 4, 2}}), 24, "item type 3, which is unknown"},
        {"layered item", layout(2, 0, {{10, 30, 3}}), 30, "point14 items, which compressor 2 does not hold"},
        {"point10 size", layout(2, 0, {{6, 21, 2}}), 21, "point10 items of 21 bytes"},
        {"empty bytes", layout(2, 0, {{6, 20, 2}, {0, 0, 2}}), 20, "extra bytes items of 0 bytes"},
        {"sizes", layout(2, 0, f3), 36, "items of 34 bytes in all for records of 36 bytes"},
        {"no items", layout(2, 0, {}), 20, "no items"},
        {"chunks of 0", layout(2, 0, f3, 0), 34, "chunks of 0 points"},
    };
    for (const Case& c : cases) {
        Bytes file = fixture::laz_head(3, 10, c.reclen, c.layout);
        file.resize(file.size() + 1000, 0);
        fixture::write_file("r.laz", file);
        unit::expect_fatal([] { lazt::decode_file("r.laz"); },
                           std::string("\nr.laz holds LAZ this library does not decode: ") + c.message + "\n");
    }
}

// A file whose table or chunks do not add up: a message naming the file (and the chunk).
TEST_F(LazContainer, LyingFiles) {
    const Bytes records = make_records(3, 0, 20, 9);
    const Bytes good = write_laz(3, 0, records, 7);
    const lazt::Las l = lazt::parse_las(good);
    const uint64_t table = lazt::le(good, l.offset, 8);
    // The chunk sizes as written, to forge tables from.
    std::vector<uint64_t> sizes, points;
    ASSERT_TRUE(laz_decode_chunk_table(good.data() + table + 8, good.size() - table - 8, 3, false, sizes, points));
    ASSERT_EQ(sizes.size(), 3u);
    auto with_table = [&](std::vector<uint64_t> s, uint32_t count) {
        Bytes b(good.begin(), good.begin() + static_cast<long>(table));
        Bytes head(8, 0);
        put<uint32_t>(head, 4, count);
        fixture::append(b, head);
        fixture::append(b, laz_encode_chunk_table(s, {}, false));
        return b;
    };
    const std::string start = std::to_string(l.offset + 8);
    const std::string second = std::to_string(l.offset + 8 + sizes[0]);
    struct Case { const char* what; Bytes file; std::string message; };
    std::vector<Case> cases;
    {
        Bytes b = good;
        put<int64_t>(b, l.offset, static_cast<int64_t>(good.size()));
        // Past the end but where the chunks could have put it: the file was cut short.
        cases.push_back({"table past the end", b, "the file is cut short (" + std::to_string(good.size()) +
                         " bytes, where its chunk table at byte " + std::to_string(good.size()) + " needs " +
                         std::to_string(good.size() + 8) + " at least)"});
        put<int64_t>(b, l.offset, int64_t{1} << 40);
        cases.push_back({"table far past the end", b, "its chunk table's position (1099511627776) lies outside its "
                         "point data (bytes " + start + " to " + std::to_string(good.size()) + ")"});
        put<int64_t>(b, l.offset, 5);
        cases.push_back({"table before the chunks", b, "its chunk table's position (5) lies outside its point data (bytes " +
                         start + " to " + std::to_string(good.size()) + ")"});
        put<int64_t>(b, l.offset, -1);
        cases.push_back({"-1 and no position at the end", b, "its chunk table's position (" +
                         std::to_string(static_cast<int64_t>(lazt::le(good, good.size() - 8, 8))) +
                         ") lies outside its point data (bytes " + start + " to " + std::to_string(good.size()) + ")"});
    }
    {
        Bytes b = good;
        put<uint32_t>(b, table, 1);
        cases.push_back({"table version", b, "its chunk table is of version 1, not 0"});
    }
    cases.push_back({"too few chunks", with_table({sizes[0], sizes[1]}, 2), "its chunk table lists 2 chunks, its 20 points need 3"});
    {
        // A header claiming 2000 points needs 286 chunks of 7; a table of 286 empty entries is a
        // few bytes, but 286 chunks of a 34-byte record at least cannot lie in the chunk bytes.
        Bytes b = with_table(std::vector<uint64_t>(286, 0), 286);
        put<uint32_t>(b, 107, 2000);
        cases.push_back({"more chunks than their bytes hold", b,
                         "its 286 chunks, each holding a record of 34 bytes at least, cannot fit in the " +
                             std::to_string(table - (l.offset + 8)) + " bytes before its chunk table"});
    }
    cases.push_back({"table cut", Bytes(good.begin(), good.end() - 2), "its chunk table is cut short"});
    cases.push_back({"chunk past the table", with_table({sizes[0], sizes[1] + sizes[2] + 1, 0}, 3),
                     "chunk 2 of 3 (" + std::to_string(sizes[1] + sizes[2] + 1) + " bytes from byte " + second +
                     ") runs past the chunk table at byte " + std::to_string(table)});
    cases.push_back({"chunk one byte short", with_table({sizes[0] - 1, sizes[1] + 1, sizes[2]}, 3),
                     "chunk 1 of 3 (" + std::to_string(sizes[0] - 1) + " bytes from byte " + start + ") does not decode"});
    cases.push_back({"chunk one byte long", with_table({sizes[0] + 1, sizes[1] - 1, sizes[2]}, 3),
                     "chunk 1 of 3 (" + std::to_string(sizes[0] + 1) + " bytes from byte " + start + ") does not decode"});
    cases.push_back({"chunk shorter than a record", with_table({sizes[0], 20, sizes[1] + sizes[2] - 20}, 3),
                     "chunk 2 of 3 (20 bytes) is too short for its first record"});
    // With a pool of threads the chunks ahead are decoded before their turn: the message is
    // still the one of the chunk the records reach first.
    for (unsigned threads : {1u, 8u}) {
        set_work_threads(threads);
        for (const Case& c : cases) {
            fixture::write_file("bad.laz", c.file);
            unit::expect_fatal([] { lazt::decode_file("bad.laz"); }, "\nFailed to decode bad.laz: " + c.message + "\n");
        }
    }
    set_work_threads(0);
}

// The pool's threads change nothing: the bytes written and the records read, in blocks that end
// inside chunks and on their ends, are those of one thread, for chunks of a few records (many
// more than the threads) and of one.
TEST_F(LazContainer, SameWhateverTheThreads) {
    for (int format : {1, 3})
    for (uint32_t chunk : {7u, 1u, 300u, 5000u}) {
        SCOPED_TRACE("format " + std::to_string(format) + ", chunks of " + std::to_string(chunk));
        const Bytes records = make_records(format, 3, 1000, 17u + chunk);
        set_work_threads(1);
        const Bytes one = write_laz(format, 3, records, chunk);
        fixture::write_file("one.laz", one);
        ASSERT_EQ(lazt::decode_file("one.laz", 333), records);
        ASSERT_EQ(lazt::decode_file("one.laz", 333, true), records);
        for (unsigned threads : {2u, 8u}) {
            set_work_threads(threads);
            EXPECT_EQ(write_laz(format, 3, records, chunk), one) << threads << " threads";
            // A record at a time and in blocks of 37: the pool encodes each chunk as its
            // records come, a job at a time, in steps of an eighth of a chunk.
            for (size_t block : {1u, 37u})
                EXPECT_EQ(write_laz(format, 3, records, chunk, 2, block), one) << threads << " threads, blocks of " << block;
            for (size_t block : {1u, 333u, 1000u}) {
                EXPECT_EQ(lazt::decode_file("one.laz", block), records) << threads;
                EXPECT_EQ(lazt::decode_file("one.laz", block, true), records) << threads << " threads, lent";
            }
        }
    }
    set_work_threads(0);
}

// Work run in the pool on each part of each chunk it decodes (the chunks queued as the reader
// opened are the caller's to work on): every part worked on once, in the slot it is lent with,
// on the records it is lent with, whatever the threads, the chunks and the parts.
TEST_F(LazContainer, WorkedOnInThePool) {
    const Bytes records = make_records(3, 0, 1000, 5);
    Bytes changed = records;
    for (size_t k = 0; k < changed.size(); k += 34) changed[k] ^= 0x5A;
    for (uint32_t chunk : {7u, 64u, 1000u}) {
        set_work_threads(1);
        fixture::write_file("in.laz", write_laz(3, 0, records, chunk));
        for (unsigned threads : {1u, 2u, 8u})
        for (size_t part : {3u, 7u, 100u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk) + ", parts of " +
                         std::to_string(part));
            set_work_threads(threads);
            const lazt::Las l = lazt::read_las("in.laz");
            const Bytes vlr = lazt::laszip_payload(l);
            LazInfo info;
            std::string problem;
            ASSERT_TRUE(laz_parse_vlr(vlr.data(), vlr.size(), info, problem));
            FILE* f = std::fopen("in.laz", "rb");
            LazReader r;
            laz_reader_open(r, f, "in.laz", info, {l.offset, l.count, l.length, l.bytes.size()});
            std::vector<size_t> seen;
            std::atomic<size_t> runs{0};
            const auto work = [&](size_t slot, uint8_t* at, size_t n) {
                for (size_t k = 0; k < n; ++k) at[k * 34] ^= 0x5A;
                seen[slot] = n;
                ++runs;
            };
            seen.assign(std::max<size_t>(laz_work_in_pool(r, part, work), 1), 0);
            EXPECT_EQ(seen.size() > 1, threads > 1 && chunk < 1000);
            Bytes buffer(part * 34), got;
            size_t parts = 0, in_pool = 0;
            for (uint64_t done = 0; done < l.count; ++parts) {
                uint8_t* at = nullptr;
                size_t slot = 99;
                bool worked = true;
                const size_t n = laz_next_records(r, buffer.data(), std::min<uint64_t>(part, l.count - done), &at, &slot, &worked);
                ASSERT_GT(n, 0u);
                ASSERT_LT(slot, seen.size());
                if (worked) ++in_pool;
                else work(slot, at, n);
                EXPECT_EQ(seen[slot], n);
                got.insert(got.end(), at, at + n * 34);
                done += n;
            }
            EXPECT_EQ(runs, parts);
            EXPECT_EQ(got, changed);
            // The chunks queued after the first ring are worked on where they are decoded.
            EXPECT_EQ(in_pool > 0, seen.size() > 1);
            std::fclose(f);
        }
    }
    set_work_threads(0);
}

// Stopped with chunks still decoding (the caller has what it reads): the pool's threads are
// joined and its ring let go whatever they were doing, and the file is left open.
TEST_F(LazContainer, StoppedWhileDecoding) {
    const Bytes records = make_records(3, 0, 1000, 5);
    set_work_threads(1);
    fixture::write_file("in.laz", write_laz(3, 0, records, 7));
    const lazt::Las l = lazt::read_las("in.laz");
    const Bytes vlr = lazt::laszip_payload(l);
    LazInfo info;
    std::string problem;
    ASSERT_TRUE(laz_parse_vlr(vlr.data(), vlr.size(), info, problem));
    for (unsigned threads : {1u, 2u, 8u})
    for (size_t read : {0u, 7u, 500u, 1000u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(read) + " records read");
        set_work_threads(threads);
        FILE* f = std::fopen("in.laz", "rb");
        LazReader r;
        laz_reader_open(r, f, "in.laz", info, {l.offset, l.count, l.length, l.bytes.size()});
        Bytes out(read * l.length);
        laz_read_records(r, out.data(), read);
        EXPECT_EQ(out, Bytes(records.begin(), records.begin() + static_cast<long>(read * l.length)));
        laz_reader_stop(r);
        EXPECT_EQ(r.pool, nullptr);
        EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
        std::fclose(f);
    }
    set_work_threads(0);
}

// A file cut short while it is read (after its chunk table was checked): the pool's read of a
// later chunk comes up short, and the run ends as with one thread, with the checked read's
// message.
TEST_F(LazContainer, CutShortWhileRead) {
    // Large enough that the cut lies far from what the reader's stream holds of the file's end.
    const Bytes records = make_records(3, 0, 20000, 9);
    const Bytes laz = write_laz(3, 0, records, 7);
    const lazt::Las l = lazt::parse_las(laz);
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        fixture::write_file("cut.laz", laz);
        unit::expect_fatal(
            [&] {
                set_work_threads(threads);
                const Bytes vlr = lazt::laszip_payload(l);
                LazInfo info;
                std::string problem;
                laz_parse_vlr(vlr.data(), vlr.size(), info, problem);
                FILE* f = std::fopen("cut.laz", "rb");
                LazReader r;
                laz_reader_open(r, f, "cut.laz", info, {l.offset, l.count, l.length, laz.size()});
                // Past the chunks the first ring holds: those are read as the reader opens.
                if (truncate("cut.laz", static_cast<off_t>(l.offset + (laz.size() - l.offset) * 3 / 4)) != 0) return;
                Bytes out(l.count * l.length);
                laz_read_records(r, out.data(), l.count);
            },
            "\nFailed to read cut.laz: unexpected end of file\n");
    }
}

// Cut anywhere, a file ends the run with a message and status 255, never a wrong point.
TEST_F(LazContainer, CutAnywhere) {
    const Bytes records = make_records(3, 2, 12, 4);
    const Bytes good = write_laz(3, 2, records, 5);
    const size_t data = lazt::parse_las(good).offset;
    for (size_t cut = data; cut < good.size(); cut += 3) {
        Bytes b(good.begin(), good.begin() + static_cast<long>(cut));
        fixture::write_file("cut.laz", b);
        EXPECT_EXIT(
            {
                std::freopen("/dev/null", "w", stdout);
                lazt::decode_file("cut.laz");
                std::_Exit(0);
            },
            testing::ExitedWithCode(255), "")
            << "cut at " << cut;
    }
}

}  // namespace

namespace {

// The laszip VLR found among others by user id and record id, or why not.
TEST_F(LazContainer, FindVlr) {
    fixture::LazLayout layout;
    layout.items = fixture::items_for(3);
    layout.chunk_size = 1234;
    const Bytes laszip = fixture::vlr("laszip encoded", 22204, fixture::laszip_payload(layout));
    const Bytes projection = fixture::vlr("LASF_Projection", 34735, Bytes(16, 1));
    const Bytes wrong_id = fixture::vlr("laszip encoded", 22205, fixture::laszip_payload(layout));
    struct Case { const char* what; std::vector<Bytes> vlrs; uint32_t count; long offset_change; const char* problem; };
    const Case cases[] = {
        {"second of two", {projection, laszip}, 2, 0, ""},
        {"first of two", {laszip, projection}, 2, 0, ""},
        {"none", {projection}, 1, 0, "it holds no laszip VLR"},
        {"other record id", {wrong_id, projection}, 2, 0, "it holds no laszip VLR"},
        {"count past the data", {projection}, 2, 0, "its VLRs run past its point data (VLR 2 of 2 at byte 297)"},
        {"payload past the data", {projection, laszip}, 2, -1,
         "its VLRs run past its point data (VLR 2 of 2, 52 bytes at byte 297)"},
    };
    for (const Case& c : cases) {
        Bytes file = fixture::header(fixture::HeaderLayout{});
        for (const Bytes& v : c.vlrs) fixture::append(file, v);
        const uint64_t offset = static_cast<uint64_t>(static_cast<long>(file.size()) + c.offset_change);
        file.resize(file.size() + 100, 0);
        fixture::write_file("v.laz", file);
        FILE* f = std::fopen("v.laz", "rb");
        LazInfo info;
        std::string problem;
        const bool found = laz_find_vlr(f, 227, c.count, offset, info, problem);
        std::fclose(f);
        EXPECT_EQ(found, c.problem[0] == 0) << c.what;
        EXPECT_EQ(problem, c.problem) << c.what;
        if (found) {
            EXPECT_EQ(info.chunk_size, 1234u) << c.what;
            EXPECT_EQ(info.items.size(), 3u) << c.what;
        }
    }
}

}  // namespace

namespace {

// The chunk table's position as -1 at OffsetToData, the position itself in the file's last 8
// bytes (as a writer that cannot seek back leaves it); and variable chunks, each chunk's point
// count in the table (the writer puts every record in one chunk then).
TEST_F(LazContainer, TableAtTheEndAndVariableChunks) {
    const Bytes records = make_records(1, 0, 40, 12);
    Bytes file = write_laz(1, 0, records, 16);
    const lazt::Las l = lazt::parse_las(file);
    const uint64_t table = lazt::le(file, l.offset, 8);
    put<int64_t>(file, l.offset, -1);
    Bytes position(8, 0);
    put<uint64_t>(position, 0, table);
    fixture::append(file, position);
    fixture::write_file("end.laz", file);
    EXPECT_EQ(lazt::decode_file("end.laz", 5), records);

    const Bytes variable = write_laz(1, 0, records, laz_variable_chunks);
    const lazt::Las v = lazt::parse_las(variable);
    const uint64_t at = lazt::le(variable, v.offset, 8);
    EXPECT_EQ(lazt::le(variable, at + 4, 4), 1u);  // one chunk
    std::vector<uint64_t> sizes, points;
    ASSERT_TRUE(laz_decode_chunk_table(variable.data() + at + 8, variable.size() - at - 8, 1, true, sizes, points));
    EXPECT_EQ(points, std::vector<uint64_t>{40});
    EXPECT_EQ(sizes, std::vector<uint64_t>{at - v.offset - 8});
    EXPECT_EQ(lazt::decode_file("w.laz", 7), records);
}

}  // namespace

namespace {

// A GPS time switches to another sequence at most once a point; a stream that switches twice
// lies and is refused rather than followed. A chunk of the GPS item alone: the first time
// stored, then the second point's symbols of the six-symbol model used after a zero step.
TEST(LazGpsTime, SecondSwitchRefused) {
    LazInfo info;
    info.items = {{laz_item_gpstime11, 8, 2}};
    struct Case { const char* what; std::vector<uint32_t> symbols; bool decodes; };
    const Case cases[] = {
        {"switch, then unchanged", {3, 0}, true},
        {"switch twice", {3, 3, 0}, false},
    };
    for (const Case& c : cases) {
        Bytes chunk(8, 0);
        put<double>(chunk, 0, 1000.5);
        LazRangeEncoder e;
        laz_start(e);
        LazAlphabetModel zero_step = laz_alphabet(6, false);
        for (uint32_t s : c.symbols) laz_encode(e, zero_step, s);
        laz_finish(e);
        fixture::append(chunk, e.bytes);
        Bytes out(16, 0xEE);
        EXPECT_EQ(laz_decode_chunk(info, 8, chunk.data(), chunk.size(), 2, out.data()), c.decodes) << c.what;
        if (c.decodes) {
            // The sequence switched to starts at 0.
            EXPECT_EQ(fixture::get<uint64_t>(out, 8), 0u) << c.what;
        }
    }
}

}  // namespace
