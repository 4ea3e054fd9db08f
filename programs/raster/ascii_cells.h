// The text of an ASCII grid: white-space-separated tokens read from a file through large
// blocks, numbers parsed exactly as strtof and strtod parse a whole token, and the cells parsed
// in bulk from text in memory by one of three kernels.
#ifndef ASCII_CELLS_H
#define ASCII_CELLS_H

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Blanks are the C locale's white space: space and '\t' to '\r'.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Parses the whole token as strtof (float) or strtod (double) would; false when they would not
// take all of it (value is then unspecified). from_chars is the fast, correctly rounded path;
// the forms it does not take as the C library does ('+', hexadecimal, values out of range, NaN)
// go to the C library itself, so every token gets the C library's result.
template <class T>
bool parseNumber(std::string_view token, T& value) {
    const char* end = token.data() + token.size();
    const auto r = std::from_chars(token.data(), end, value);
    // from_chars drops the payload of a NaN such as nan(123). The test is on the token's bytes,
    // not on the value, so that nothing waits for the value.
    if (r.ec == std::errc() && r.ptr == end && (token[token[0] == '-'] | 0x20) != 'n') return true;
    const std::string text(token);
    char* stop = nullptr;
    if constexpr (std::is_same_v<T, float>) value = std::strtof(text.c_str(), &stop);
    else value = std::strtod(text.c_str(), &stop);
    return !text.empty() && stop == text.c_str() + text.size() && !isBlank(text[0]);
}

// ---------------------------------------------------------------------------------------------
// Cells from text in memory
// ---------------------------------------------------------------------------------------------

// The ways of parsing cells, each faster than the one before and needing what it needs of the
// CPU as well: plain C++, SSE2 (every x86-64 CPU), AVX2 with POPCNT, BMI1 and BMI2. Every
// kernel gives the same results; the vector ones read plain decimals of up to seven digits
// many at a time and hand every other token to parseNumber.
enum class CellKernel { scalar, sse2, avx2 };

// The fastest kernel this CPU runs, found once. Every kernel up to it runs here; one above it
// must not be asked for.
CellKernel bestCellKernel();

enum class CellStop {
    count,         // count cells were parsed; next is just past the last one
    not_a_number,  // next is the first byte of a token that strtof does not take whole
    text_ends,     // no further whole token: next is the first byte of a token cut by the end of a
                   // block, or the end itself
};

struct CellRun {
    size_t cells;      // cells stored, out[0] to out[cells - 1]; nothing after them is written
    const char* next;  // where the next call goes on
    CellStop stop;
};

// Parses up to count cells from the text [begin, end) into out, each cell a token between
// blanks, with strtof's value of the token. The text is taken as it is, so a token may start
// at begin: the caller puts begin at a blank or at a token's first byte. last says that the
// text ends at end, so that a token reaching end is whole; otherwise such a token may go on in
// the next block and is left for the call that has all of it. No byte outside [begin, end) is
// read. Every kernel hands back the same run for the same text.
CellRun parseCells(CellKernel kernel, const char* begin, const char* end, bool last, float* out, size_t count);

// ---------------------------------------------------------------------------------------------
// Tokens and cells from a file
// ---------------------------------------------------------------------------------------------

constexpr size_t TEXT_BLOCK = 1u << 20;

// A text file read in blocks of `block` bytes (the tests use small ones). The unread text is
// buf[pos, end); a token that a block cuts is moved to the front before the next block is read
// after it, so that every token lies whole in buf, whatever its length.
struct TextStream {
    FILE* file = nullptr;
    const char* name = nullptr;  // for the message of a failed read
    size_t block = TEXT_BLOCK;
    std::vector<char> buf{};
    size_t pos = 0;
    size_t end = 0;
    unsigned long long base = 0;  // file offset of buf[0]
    bool ended = false;           // every byte of the file is in buf
};

// The next token, valid until the next call; false at the end of the file.
bool nextToken(TextStream& s, std::string_view& token);

// The file offset of the next unread byte.
inline unsigned long long offsetOf(const TextStream& s) { return s.base + s.pos; }

// Reads up to count cells, as parseCells parses them, from the stream into out; returns how
// many. Fewer than count means that the next token is not a number (it is then the stream's
// next token) or that the file has no more tokens.
size_t nextCells(TextStream& s, CellKernel kernel, float* out, size_t count);

#endif
