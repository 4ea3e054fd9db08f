// The ASCII grid's cell parser on text in memory and through a file read in blocks: every
// kernel this CPU runs, on the same texts, from every start and to every end, must hand back
// what strtof makes of each whole token and stop where the one contract says.
#include "ascii_cells.h"
#include "cells_reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Every kernel up to the fastest this CPU runs.
std::vector<CellKernel> kernels() {
    std::vector<CellKernel> k = {CellKernel::scalar};
    if (bestCellKernel() >= CellKernel::sse2) k.push_back(CellKernel::sse2);
    if (bestCellKernel() >= CellKernel::avx2) k.push_back(CellKernel::avx2);
    return k;
}

const char* name_of(CellKernel k) {
    switch (k) {
    case CellKernel::scalar: return "scalar";
    case CellKernel::sse2: return "sse2";
    case CellKernel::avx2: return "avx2";
    }
    return "?";
}

const char* name_of(CellStop s) {
    switch (s) {
    case CellStop::count: return "count";
    case CellStop::not_a_number: return "not_a_number";
    case CellStop::text_ends: return "text_ends";
    }
    return "?";
}

constexpr uint32_t UNTOUCHED = 0xDEADBEEF;  // what out holds where nothing may be written

using Cells = fixture::ExpectedCells;

// The kernel's run over a copy of text in a buffer of exactly its size, so that a read past
// either end is a heap overflow for the sanitizers; out has room for `room` cells.
Cells parsed(CellKernel kernel, std::string_view text, bool last, size_t count, size_t room) {
    std::unique_ptr<char[]> copy(new char[text.size()]);
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    std::vector<float> out(room, std::bit_cast<float>(UNTOUCHED));
    const CellRun run = parseCells(kernel, copy.get(), copy.get() + text.size(), last, out.data(), count);
    Cells r;
    r.next = static_cast<size_t>(run.next - copy.get());
    r.stop = run.stop;
    for (size_t k = 0; k < room; ++k) {
        const uint32_t bits = std::bit_cast<uint32_t>(out[k]);
        if (k < run.cells) r.bits.push_back(bits);
        else if (bits != UNTOUCHED) ADD_FAILURE() << name_of(kernel) << " wrote out[" << k << "], past its " << run.cells << " cells";
    }
    return r;
}

// Compares one call of every kernel with the reference; returns false at the first mismatch.
bool same_as_strtof(std::string_view text, bool last, size_t count, const std::string& where) {
    const Cells want = fixture::expected_cells(text, last, count);
    const size_t room = std::min(count, want.bits.size() + 8);
    for (CellKernel kernel : kernels()) {
        const Cells got = parsed(kernel, text, last, count, room);
        if (got.bits == want.bits && got.next == want.next && got.stop == want.stop) continue;
        size_t k = 0;
        while (k < got.bits.size() && k < want.bits.size() && got.bits[k] == want.bits[k]) ++k;
        ADD_FAILURE() << name_of(kernel) << " " << where << (last ? ", last" : ", not last") << ", count " << count
                      << ": " << got.bits.size() << " cells, next " << got.next << ", " << name_of(got.stop)
                      << "; want " << want.bits.size() << " cells, next " << want.next << ", " << name_of(want.stop)
                      << "; first differing cell " << k << "\ntext: [" << std::string(text) << "]";
        return false;
    }
    return true;
}

const char* const BLANKS[] = {" ", "\t", "\n", "\v", "\f", "\r", "  ", "\r\n", " \t\n"};

std::string joined(const std::vector<std::string>& tokens) {
    std::string text;
    for (size_t k = 0; k < tokens.size(); ++k) text += tokens[k] + BLANKS[k % std::size(BLANKS)];
    return text;
}

// Plain decimals of every shape the vector kernels read themselves, and their edges.
const std::vector<std::string> PLAIN = {
    "0",        "-0",      "7",        "-7",       "12.75",     "-12.75",   ".5",       "-.5",
    "5.",       "-5.",     "1234567",  "-1234567", "123.4567",  "-1.234567", "0.0000001", "9999999",
    "-9999",    "220.25",  "0.1",      "1.0000001", "99.99",    "-.0000001", "4000000.", "3.14"};

// Every other form: more digits, signs, points, exponents, hexadecimal, infinities and NaNs,
// and tokens that are not numbers at all.
const std::vector<std::string> OTHER = {
    "12345678", "16777217", "1.2345678", "00000012.5", "0.00000001", "-12345678", "+5", "+.5", "+0",
    "1e3", "1E-1", "1.5e+2", "-2.5E38", "1e39", "-1e-50", "3.4028235e38", "0x1p3", "-0X1.8P1", "0x10",
    "inf", "-INF", "Infinity", "nan", "-nan", "nan(123)", "NaN(0x7)", "407.010009765625",
    "100000000000000000000000000000000000000000000000000", std::string(90, '0') + "1.5",
    "-" + std::string(70, '9')};

const std::vector<std::string> NOT_NUMBERS = {
    "-", "+", ".", "-.", "..", "1..2", "1.2.3", "--1", "+-1", "1e", "1e+", "e5", "0x", "0xg", "infinit",
    "nanx", "abc", "1a", "a1", "12,5", "1_000", "\x80\xff", std::string("1\0", 2), "-" + std::string(80, 'x')};

// ---------------------------------------------------------------------------------------------
// Every start and every end
// ---------------------------------------------------------------------------------------------

// Texts of a few hundred bytes, long enough for the vector kernels' windows, as the last block
// and as one that more text follows, with room for every cell: from each of the first 64 bytes
// (every place a window can start at, against the tokens) to every end, and from every byte to
// the end.
TEST(AsciiCells, EveryStartAndEveryEnd) {
    std::vector<std::string> mixed;
    for (size_t k = 0; k < 60; ++k) mixed.push_back(k % 3 == 2 ? OTHER[k % OTHER.size()] : PLAIN[k % PLAIN.size()]);
    std::vector<std::string> ones(150, "1");  // the most tokens a window can hold
    const struct {
        const char* what;
        std::string text;
    } texts[] = {{"plain decimals", joined(PLAIN) + joined(PLAIN)},
                 {"mixed forms", joined(mixed)},
                 {"one-byte tokens", joined(ones)},
                 {"a token that is not a number", joined(PLAIN) + "abc " + joined(PLAIN)}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.what);
        const std::string_view all = t.text;
        for (size_t begin = 0; begin <= all.size(); ++begin)
            for (size_t end = begin < 64 ? begin : all.size(); end <= all.size(); ++end)
                for (bool last : {true, false})
                    ASSERT_TRUE(same_as_strtof(all.substr(begin, end - begin), last, SIZE_MAX,
                                               "text [" + std::to_string(begin) + ", " + std::to_string(end) + ")"));
    }
}

// Tokens of every length from 1 to 100 in every form, after enough plain decimals that the
// vector kernels reach them, at every alignment to their 64-byte windows and cut at every end.
TEST(AsciiCells, TokensOfEveryLengthCutAtEveryEnd) {
    const std::string digits = "31415926535897932384626433832795028841971693993751";
    for (size_t length = 1; length <= 100; ++length) {
        std::string d;
        while (d.size() < length) d += digits;
        d.resize(length);
        std::string pointed = d, exponent = d;
        pointed[length / 2] = '.';
        if (length >= 3) exponent.replace(length - 2, 2, "e7");
        for (const std::string& token : {d, "-" + d, pointed, "-" + pointed, exponent, "x" + d}) {
            for (size_t shift : {0, 17, 38, 63}) {
                const std::string head = std::string(shift, ' ') + joined(PLAIN);
                const std::string text = head + token + "\n" + joined(PLAIN);
                for (size_t end = head.size(); end <= head.size() + token.size() + 2; ++end)
                    for (bool last : {true, false})
                        ASSERT_TRUE(same_as_strtof(std::string_view(text).substr(0, end), last, SIZE_MAX,
                                                   "token " + token + ", shift " + std::to_string(shift) +
                                                       ", end " + std::to_string(end)));
            }
        }
    }
}

// Random mixes of tens of KiB: many batches of the AVX2 kernel, tokens of other forms among
// them or seldom, from every start within a window, and every count of cells up to a few
// batches.
TEST(AsciiCells, LongRunsFromEveryStartAndForEveryCount) {
    const struct {
        int otherEvery;  // one token in this many is of another form
        int maxDigits;   // of the plain decimals; over seven is not the vector kernels' form
    } mixes[] = {{6, 9}, {1000, 7}};
    for (const auto& mix : mixes) {
        fixture::Lcg next{2024};
        std::string text;
        for (int k = 0; k < 12000; ++k) {
            const std::string t = next() % mix.otherEvery == 0 ? OTHER[next() % OTHER.size()]
                                                               : fixture::random_plain_decimal(next, mix.maxDigits);
            text += t + BLANKS[next() % std::size(BLANKS)];
        }
        SCOPED_TRACE("one token in " + std::to_string(mix.otherEvery) + " of another form");
        for (size_t begin = 0; begin < 64; begin += 3)
            for (bool last : {true, false})
                ASSERT_TRUE(same_as_strtof(std::string_view(text).substr(begin), last, SIZE_MAX,
                                           "from " + std::to_string(begin)));
        for (size_t count = 0; count <= 300; ++count)
            ASSERT_TRUE(same_as_strtof(text, true, count, "the whole text"));
    }
}

// Every form a token takes, and every blank, next to plain decimals and alone.
TEST(AsciiCells, EveryFormGetsStrtofsBits) {
    std::vector<std::string> forms = PLAIN;
    forms.insert(forms.end(), OTHER.begin(), OTHER.end());
    for (const std::string& form : forms)
        for (const char* b : BLANKS) {
            const std::string padding = joined(PLAIN);
            for (const std::string& text : {form + b, padding + form + b + padding, padding + form})
                ASSERT_TRUE(same_as_strtof(text, true, SIZE_MAX, "form " + form));
        }
    for (const std::string& odd : NOT_NUMBERS)
        ASSERT_TRUE(same_as_strtof(joined(PLAIN) + odd + " 1 2 " + joined(PLAIN), true, SIZE_MAX, "odd " + odd));
}

// ---------------------------------------------------------------------------------------------
// The one contract, in literal cases
// ---------------------------------------------------------------------------------------------

TEST(AsciiCells, WhereEveryKernelStops) {
    const struct Case {
        std::string text;
        bool last;
        size_t count;
        std::vector<float> cells;
        size_t next;
        CellStop stop;
    } cases[] = {
        {"1 2 abc 3", true, 9, {1, 2}, 4, CellStop::not_a_number},
        {"1 2 3", false, 9, {1, 2}, 4, CellStop::text_ends},  // 3 may go on in the next block
        {"1 2 3", true, 9, {1, 2, 3}, 5, CellStop::text_ends},
        {"1 2 3 ", false, 9, {1, 2, 3}, 6, CellStop::text_ends},
        {"1 2 ab", false, 9, {1, 2}, 4, CellStop::text_ends},  // perhaps "ab1" in full
        {"1 2 ab", true, 9, {1, 2}, 4, CellStop::not_a_number},
        {"1 2 3 x", true, 3, {1, 2, 3}, 5, CellStop::count},
        {"  1\t\t2  ", true, 2, {1, 2}, 6, CellStop::count},
        {"1e5 +2 0x10 -1.5E-1 ", true, 9, {100000, 2, 16, -0.15f}, 20, CellStop::text_ends},
        {"  \n ", false, 9, {}, 4, CellStop::text_ends},
        {"", true, 9, {}, 0, CellStop::text_ends},
        {"1 2", true, 0, {}, 0, CellStop::count},
        {"-", true, 9, {}, 0, CellStop::not_a_number},
        {"1 2 3-", true, 9, {1, 2}, 4, CellStop::not_a_number},
    };
    // Each case alone, and after 200 bytes of plain decimals, so that the vector kernels meet it
    // in their windows.
    const std::string padding(200, ' ');
    const std::string fours = [] {
        std::string s;
        for (int k = 0; k < 40; ++k) s += "0.25 ";
        return s;
    }();
    for (const Case& c : cases)
        for (const std::string& head : {std::string(), padding, fours})
            for (CellKernel kernel : kernels()) {
                SCOPED_TRACE(std::string(name_of(kernel)) + " on [" + c.text + "] after " +
                             std::to_string(head.size()) + " bytes");
                if (c.count == 0 && !head.empty()) continue;  // the count is the case, not the text
                const size_t before = head == fours ? 40 : 0;
                const size_t count = c.count + before;
                const Cells got = parsed(kernel, head + c.text, c.last, count, count);
                std::vector<uint32_t> want(before, std::bit_cast<uint32_t>(0.25f));
                for (float v : c.cells) want.push_back(std::bit_cast<uint32_t>(v));
                EXPECT_EQ(got.bits, want);
                EXPECT_EQ(got.next, head.size() + c.next);
                EXPECT_STREQ(name_of(got.stop), name_of(c.stop));
            }
}

// ---------------------------------------------------------------------------------------------
// Through a file, block by block
// ---------------------------------------------------------------------------------------------

// A stream over text in memory, read in blocks of the given size.
struct MemoryFile {
    std::string text;
    FILE* file;
    explicit MemoryFile(std::string t) : text(std::move(t)), file(fmemopen(text.data(), text.size(), "r")) {}
    ~MemoryFile() { std::fclose(file); }
};

// Header tokens, then cells that cross the ends of blocks of every size, then what the reader
// meets after the cells: a token that is not a number, or the end of the file (with or without
// a blank after the last cell). Long tokens make the buffer grow.
TEST(AsciiCells, CellsAcrossBlocksOfEverySize) {
    std::vector<std::string> tokens = PLAIN;
    tokens.insert(tokens.end(), OTHER.begin(), OTHER.end());
    tokens.push_back(std::string(3000, '5'));
    tokens.push_back("-" + std::string(500, '0') + "2.5e-3");
    std::string cells;
    std::vector<uint32_t> want;
    for (int round = 0; round < 4; ++round)
        for (size_t k = 0; k < tokens.size(); ++k) {
            cells += tokens[k] + BLANKS[(k + round) % std::size(BLANKS)];
            want.push_back(std::bit_cast<uint32_t>(std::strtof(tokens[k].c_str(), nullptr)));
        }
    const std::string header = "ncols 7\nnrows 3\n";
    const struct {
        std::string text;
        const char* afterward;  // the next token after the cells; nullptr for none
    } endings[] = {
        {header + cells, nullptr},
        {header + cells.substr(0, cells.size() - 1), nullptr},  // the last cell ends the file
        {header + cells + "bad 1 2\n", "bad"},
    };
    std::vector<size_t> sizes;
    for (size_t b = 1; b <= 70; ++b) sizes.push_back(b);
    for (size_t b : {127, 128, 129, 1000, 4096, 65536}) sizes.push_back(b);
    for (const auto& ending : endings)
        for (size_t block : sizes)
            for (CellKernel kernel : kernels()) {
                SCOPED_TRACE(std::string(name_of(kernel)) + ", blocks of " + std::to_string(block) + ", " +
                             std::to_string(ending.text.size()) + " bytes");
                MemoryFile f(ending.text);
                TextStream s{f.file, "cells.asc", block};
                std::string_view token;
                for (const char* word : {"ncols", "7", "nrows", "3"}) {
                    ASSERT_TRUE(nextToken(s, token));
                    ASSERT_EQ(token, word);
                }
                ASSERT_EQ(offsetOf(s), header.size() - 1);
                // Cells in pieces of 7, as the reader asks for a row at a time, until a piece
                // comes back short.
                std::vector<float> out(want.size() + 5, std::bit_cast<float>(UNTOUCHED));
                size_t got = 0;
                for (;;) {
                    const size_t piece = std::min<size_t>(7, out.size() - got);
                    const size_t read = nextCells(s, kernel, out.data() + got, piece);
                    got += read;
                    if (read < piece) break;
                }
                ASSERT_EQ(got, want.size());
                for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), want[k]) << "cell " << k;
                for (size_t k = want.size(); k < out.size(); ++k)
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[k]), UNTOUCHED) << "cell " << k;
                if (ending.afterward != nullptr) {
                    ASSERT_TRUE(nextToken(s, token));
                    EXPECT_EQ(token, ending.afterward);
                } else {
                    EXPECT_FALSE(nextToken(s, token));
                }
            }
}

// The whole-token rule of parseNumber itself, for the header's values too (doubles).
TEST(AsciiCells, ParseNumberTakesWholeTokensOnly) {
    const struct {
        const char* token;
        bool number;
        double value;
    } cases[] = {{"12.5", true, 12.5},        {"+5", true, 5},       {"0x10", true, 16},  {"1e400", true, INFINITY},
                 {"-1e-400", true, -0.0},     {" 5", false, 0},      {"5 ", false, 0},    {"", false, 0},
                 {"5x", false, 0},            {"nan(", false, 0},    {"0x", false, 0},    {"1e", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        double d = 42;
        EXPECT_EQ(parseNumber(c.token, d), c.number);
        if (c.number) {
            EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(c.value));
        }
        float f = 42;
        EXPECT_EQ(parseNumber(c.token, f), c.number);
        if (c.number) {
            EXPECT_EQ(std::bit_cast<uint32_t>(f), std::bit_cast<uint32_t>(static_cast<float>(c.value)));
        }
    }
    // A NaN keeps the payload the C library gives it.
    float f = 0;
    ASSERT_TRUE(parseNumber("nan(123)", f));
    EXPECT_EQ(std::bit_cast<uint32_t>(f), 0x7FC0007Bu);
    ASSERT_TRUE(parseNumber("-NaN(0x7)", f));
    EXPECT_EQ(std::bit_cast<uint32_t>(f), 0xFFC00007u);
    ASSERT_TRUE(parseNumber("-nan", f));
    EXPECT_EQ(std::bit_cast<uint32_t>(f), 0xFFC00000u);
}

}  // namespace
