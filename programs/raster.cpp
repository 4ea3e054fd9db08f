// The raster grid and its two readers: the ESRI ASCII grid and the binary float grid with its
// ".hdr" header, in the classic six-pair form or in the keyword form GDAL's EHdr driver writes.
#include "slabsift.h"

#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// White-space-separated tokens, read through a large buffer
// ---------------------------------------------------------------------------------------------

constexpr size_t TEXT_BLOCK = 1u << 20;

struct TextStream {
    FILE* file = nullptr;
    const char* name = nullptr;
    std::unique_ptr<char[]> buf{new char[TEXT_BLOCK]};
    size_t pos = 0;
    size_t end = 0;
    unsigned long long base = 0;  // file offset of buf[0]
    std::string carry{};          // a token that runs over the end of the buffer
};

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool refill(TextStream& s) {
    s.base += s.end;
    s.pos = s.end = 0;
    s.end = std::fread(s.buf.get(), 1, TEXT_BLOCK, s.file);
    if (s.end == 0 && std::ferror(s.file)) fatal_io("read", s.name, s.file);
    return s.end > 0;
}

// The next token, valid until the next call; false at the end of the file. Tokens have no
// length limit: one that crosses the buffer's end is gathered in carry.
bool next_token(TextStream& s, std::string_view& token) {
    for (;;) {
        while (s.pos < s.end && is_blank(s.buf[s.pos])) ++s.pos;
        if (s.pos < s.end) break;
        if (!refill(s)) return false;
    }
    const size_t start = s.pos;
    while (s.pos < s.end && !is_blank(s.buf[s.pos])) ++s.pos;
    if (s.pos < s.end) {
        token = std::string_view(s.buf.get() + start, s.pos - start);
        return true;
    }
    s.carry.assign(s.buf.get() + start, s.pos - start);
    while (refill(s)) {
        while (s.pos < s.end && !is_blank(s.buf[s.pos])) ++s.pos;
        s.carry.append(s.buf.get(), s.pos);
        if (s.pos < s.end) break;
    }
    token = s.carry;
    return true;
}

unsigned long long offset_of(const TextStream& s) { return s.base + s.pos; }

// ---------------------------------------------------------------------------------------------
// Numbers, parsed exactly as strtof and strtod parse a whole token
// ---------------------------------------------------------------------------------------------

// from_chars is the fast, correctly rounded path; the forms it does not take ('+', hexadecimal,
// values out of range) go to the C library itself, so every token gets strtof's result.
template <class T>
bool parse_number(std::string_view token, T& value) {
    const char* end = token.data() + token.size();
    const auto r = std::from_chars(token.data(), end, value);
    if (r.ec == std::errc() && r.ptr == end) return true;
    const std::string text(token);
    char* stop = nullptr;
    if constexpr (std::is_same_v<T, float>) value = std::strtof(text.c_str(), &stop);
    else value = std::strtod(text.c_str(), &stop);
    return !text.empty() && stop == text.c_str() + text.size() && !is_blank(text[0]);
}

// Eight decimal digits, already reduced to their values 0 to 9, the first in the lowest byte
// (as they lie in memory), combined pairwise in three multiplications.
uint32_t eight_digits(uint64_t v) {
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return static_cast<uint32_t>((v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

// The powers of ten that are exact floats and divide a plain decimal's digits.
constexpr float POW10F[8] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// The common cell, a plain decimal such as -12.75 of at most seven digits, parsed where it lies
// from its first byte p, eight bytes at a time and without reading a byte on its own; blanks
// has a bit for each blank from p on (p[k] is bit k) and at least sixteen bytes follow p. Both
// its digits and the power of ten are exact floats, so one float division gives the correctly
// rounded value, which is strtof's. Returns the token's length, or 0 for any other form (an
// exponent, a sign '+', more digits), which is left to next_token and parse_number.
size_t plain_decimal(const char* p, uint64_t blanks, float& value) {
    if ((blanks & 0x3FF) == 0) return 0;  // a sign, seven digits and a point are nine bytes
    const int length = __builtin_ctzll(blanks);
    uint64_t head, tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + 8, 8);
    const bool negative = (head & 0xFF) == '-';
    const int chars = length - negative;  // digits and point
    if (chars == 0 || chars > 8) return 0;
    // The eight bytes after the sign; digits become 0 to 9, and the bytes past the token are
    // left out of the test below.
    const uint64_t x = (negative ? head >> 8 | tail << 56 : head) ^ 0x3030303030303030ull;
    // The high bit of each byte that is not a digit (its value after the xor is above 9).
    const uint64_t other = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull &
                           (~0ull >> (8 * (8 - chars)));
    uint64_t digits = x;
    int fraction = 0;
    if (other != 0) {  // one point, and nothing else but digits
        const int point = __builtin_ctzll(other) >> 3;
        if ((other & (other - 1)) != 0 || (x >> (8 * point) & 0xFF) != ('.' ^ '0')) return 0;
        fraction = chars - point - 1;
        // The point taken out: the digits after it move down one byte, next to those before it.
        const uint64_t before = (1ull << (8 * point)) - 1;  // point is at most 7
        digits = (x & before) | (x >> 8 & ~before);
    }
    const int n = chars - (other != 0);
    if (n == 0 || n > 7) return 0;
    // The n digits moved to the top bytes, so that the bytes below read as leading zeros.
    const float v = static_cast<float>(eight_digits(digits << (8 * (8 - n)))) / POW10F[fraction];
    value = negative ? -v : v;
    return static_cast<size_t>(length);
}

// One bit for each of the 64 bytes from p, set for a blank; the first byte is the lowest bit.
uint64_t blanks_of(const char* p) {
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i space = _mm_cmpeq_epi8(x, _mm_set1_epi8(' '));
        // '\t' to '\r' (9 to 13) become 0 to 4 once 9 is taken off; every other byte wraps above.
        const __m128i control = _mm_cmpeq_epi8(
            _mm_subs_epu8(_mm_sub_epi8(x, _mm_set1_epi8(9)), _mm_set1_epi8(4)), _mm_setzero_si128());
        const auto bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(space, control)));
        mask |= static_cast<uint64_t>(bits) << (16 * k);
    }
    return mask;
}

// Up to count plain decimal cells, as they follow in the stream, into out; returns how many.
// Where each token starts and ends comes from the blanks of 64 bytes at a time, not from the
// token before, so that consecutive cells do not wait for each other. It stops before the first
// token of another form and where fewer than 128 bytes remain (the blanks of the next 64 bytes
// are needed for a token that runs over the window's end), leaving the rest to next_token.
// This form runs on any x86-64 CPU; plain_cells_avx2 below does the same work faster.
size_t plain_cells_sse2(TextStream& s, float* out, size_t count) {
    const char* const buf = s.buf.get();
    const char* window = buf + s.pos;
    const char* after = window;  // just past the last cell parsed
    size_t done = 0;
    if (buf + s.end - window < 128) return 0;
    uint64_t blank = blanks_of(window);
    bool blank_before = true;  // s.pos is at a blank or at a token's start
    while (buf + s.end - window >= 128) {
        const uint64_t next = blanks_of(window + 64);
        for (uint64_t starts = ~blank & (blank << 1 | blank_before); starts != 0; starts &= starts - 1) {
            const int at = __builtin_ctzll(starts);
            const uint64_t ahead = blank >> at | next << 1 << (63 - at);  // the blanks from the token on
            const size_t length = plain_decimal(window + at, ahead, out[done]);
            if (length == 0) {
                s.pos = static_cast<size_t>(window + at - buf);
                return done;
            }
            after = window + at + length;
            if (++done == count) {
                s.pos = static_cast<size_t>(after - buf);
                return done;
            }
        }
        blank_before = blank >> 63;
        blank = next;
        window += 64;
    }
    // Every byte between the last cell and the window's end is a blank, so either will do.
    s.pos = static_cast<size_t>(std::max(after, window) - buf);
    return done;
}

// How a plain decimal of a given shape becomes its value: which of its bytes are its digits,
// and what the number they make is divided by. The shape is whether it starts with '-', its
// length (15 stands for any longer), and where its first point is (its length if it has none).
struct alignas(16) CellForm {
    uint8_t digits[8];  // for each of eight digit places, the token's byte, 0x80 for a leading zero
    float divisor;      // ±10^(digits after the point); NaN for a shape that is not a plain decimal
    uint32_t unused;    // sixteen bytes an entry, aligned, so that none spans two cache lines
};
static_assert(sizeof(CellForm) == 16);

constexpr size_t form_index(bool negative, int length, int point) {
    return static_cast<size_t>(negative) << 8 | static_cast<size_t>(length) << 4 | static_cast<size_t>(point);
}

constexpr std::array<CellForm, 512> make_forms() {
    std::array<CellForm, 512> forms{};
    for (int negative = 0; negative < 2; ++negative)
        for (int length = 0; length < 16; ++length)
            for (int point = 0; point < 16; ++point) {
                CellForm& f = forms[form_index(negative, length, point)];
                for (uint8_t& d : f.digits) d = 0x80;
                f.divisor = std::numeric_limits<float>::quiet_NaN();
                // A sign, seven digits and a point are nine bytes; the digits must be exact
                // in a float, and so must the power of ten.
                if (point > length || length > 9) continue;
                int at[16] = {}, n = 0;
                for (int c = negative; c < length; ++c)
                    if (c != point) at[n++] = c;
                if (n < 1 || n > 7) continue;
                for (int k = 0; k < n; ++k) f.digits[8 - n + k] = static_cast<uint8_t>(at[k]);
                const float scale = POW10F[point < length ? length - 1 - point : 0];
                f.divisor = negative ? -scale : scale;
            }
    return forms;
}

constexpr std::array<CellForm, 512> FORMS = make_forms();

#define PLAIN_CELLS_TARGET __attribute__((target("avx2,popcnt,bmi,bmi2")))

// Appends base + k for each set bit k of bits to out, in order, four at a time so that the loop
// runs a predictable number of times; up to three slots past the new count are overwritten.
PLAIN_CELLS_TARGET inline void positions_of(uint64_t bits, uint32_t base, uint32_t* out, size_t& count) {
    const size_t n = static_cast<size_t>(__builtin_popcountll(bits));
    uint32_t* o = out + count;
    for (size_t k = 0; k < n; k += 4)
        for (size_t j = 0; j < 4; ++j) {
            o[k + j] = base + static_cast<uint32_t>(_tzcnt_u64(bits));
            bits = _blsr_u64(bits);
        }
    count += n;
}

// The token from p, of length bytes (at most 15), laid out as eight digit values in the low
// half of the result, right-aligned; a byte that is not a digit becomes a value above 9.
PLAIN_CELLS_TARGET inline __m128i cell_digits(const char* p, uint32_t length, float& divisor) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto points = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('.'))));
    const auto point = static_cast<int>(_tzcnt_u32(points | 1u << length));
    const CellForm& form = FORMS[form_index(*p == '-', static_cast<int>(length), point)];
    divisor = form.divisor;
    return _mm_shuffle_epi8(_mm_sub_epi8(text, _mm_set1_epi8('0')),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(form.digits)));
}

// plain_cells_sse2's work, for CPUs with AVX2, POPCNT and BMI2: the starts and ends of many
// tokens are gathered first, then eight tokens at a time are shuffled into digit places, made
// numbers with multiply-adds and divided by their powers of ten in one vector division. The
// digits and the powers are exact in a float, so each division is strtof's correctly rounded
// value. Same contract and same values as plain_cells_sse2, except that a token of another
// form is parsed too, by parse_number, and only one that is not a number is handed over.
PLAIN_CELLS_TARGET size_t plain_cells_avx2(TextStream& s, float* out, size_t count) {
    constexpr size_t BATCH = 128;  // tokens gathered before they are converted
    const char* const buf = s.buf.get();
    const char* window = buf + s.pos;
    if (s.end - s.pos < 128) return 0;
    const char* const last = buf + s.end - 128;  // the last place a window may start
    uint64_t blank = blanks_of(window);
    uint64_t before = 1;  // whether the byte before the window is a blank: s.pos is at a token's start or a blank
    uint32_t first[BATCH + 40], end[BATCH + 40];  // each token's first byte and the byte after it
    size_t starts = 0, ends = 0, done = 0;
    for (;;) {
        while (ends < BATCH && window <= last) {
            const uint64_t next = blanks_of(window + 64);
            const auto base = static_cast<uint32_t>(window - buf);
            positions_of(~blank & (blank << 1 | before), base, first, starts);
            positions_of(~blank & (blank >> 1 | next << 63), base + 1, end, ends);
            before = blank >> 63;
            blank = next;
            window += 64;
        }
        const size_t n = std::min(ends, count - done);
        for (size_t g = 0; g < n; g += 8) {
            // A last group of fewer than eight repeats its last token, which is not stored.
            auto digits = [&](size_t k, float& divisor) PLAIN_CELLS_TARGET {
                const size_t t = std::min(g + k, n - 1);
                return cell_digits(buf + first[t], std::min(end[t] - first[t], 15u), divisor);
            };
            alignas(32) float divisor[8];
            // Named one by one: in an array (and a loop) they went through memory.
            const __m128i d0 = digits(0, divisor[0]), d1 = digits(1, divisor[1]), d2 = digits(2, divisor[2]),
                          d3 = digits(3, divisor[3]), d4 = digits(4, divisor[4]), d5 = digits(5, divisor[5]),
                          d6 = digits(6, divisor[6]), d7 = digits(7, divisor[7]);
            // Tokens 0 to 3 in a and 4 to 7 in b, eight bytes each.
            const __m256i a = _mm256_set_m128i(_mm_unpacklo_epi64(d2, d3), _mm_unpacklo_epi64(d0, d1));
            const __m256i b = _mm256_set_m128i(_mm_unpacklo_epi64(d6, d7), _mm_unpacklo_epi64(d4, d5));
            // A bit for each byte of a token that is not a digit (its value is above 9).
            const __m256i nine = _mm256_set1_epi8(9);
            const uint64_t over = ~(static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(
                                        _mm256_cmpeq_epi8(_mm256_subs_epu8(a, nine), _mm256_setzero_si256())))) |
                                    static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(
                                        _mm256_cmpeq_epi8(_mm256_subs_epu8(b, nine), _mm256_setzero_si256()))))
                                        << 32);
            // Digit pairs, then groups of four, then the eight places of each token. The pack
            // works within each half of the registers, which leaves the tokens in the order
            // 0 1 4 5 2 3 6 7; the permutation puts them back.
            const __m256i pairs_a = _mm256_maddubs_epi16(a, _mm256_set1_epi16(0x010A));
            const __m256i pairs_b = _mm256_maddubs_epi16(b, _mm256_set1_epi16(0x010A));
            const __m256i fours = _mm256_packs_epi32(_mm256_madd_epi16(pairs_a, _mm256_set1_epi32(0x00010064)),
                                                     _mm256_madd_epi16(pairs_b, _mm256_set1_epi32(0x00010064)));
            const __m256i numbers =
                _mm256_permute4x64_epi64(_mm256_madd_epi16(fours, _mm256_set1_epi32(0x00012710)), 0xD8);
            const __m256 values = _mm256_div_ps(_mm256_cvtepi32_ps(numbers), _mm256_load_ps(divisor));
            const auto odd_shape =
                static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(values, values, _CMP_UNORD_Q)));
            const size_t m = std::min<size_t>(8, n - g);
            if ((over | odd_shape) == 0 && m == 8) {
                _mm256_storeu_ps(out + done, values);
                done += 8;
                continue;
            }
            // A token of another form goes to parse_number where it lies (the exact digits of
            // a float, as GDAL writes cells, are such tokens); one that is not a number is left
            // to the caller, which reports it.
            alignas(32) float v[8];
            _mm256_store_ps(v, values);
            for (size_t k = 0; k < m; ++k, ++done) {
                if ((over >> (8 * k) & 0xFF) == 0 && (odd_shape >> k & 1) == 0) {
                    out[done] = v[k];
                } else if (!parse_number(std::string_view(buf + first[g + k], end[g + k] - first[g + k]), out[done])) {
                    s.pos = first[g + k];
                    return done;
                }
            }
        }
        if (done == count) {
            s.pos = end[n - 1];
            return done;
        }
        if (window > last) {
            // Every byte between the last token and the window is a blank, unless a token runs on.
            s.pos = starts > ends ? first[ends] : static_cast<size_t>(window - buf);
            return done;
        }
        // A token that runs on past the windows seen so far is kept for the next round.
        if (starts > ends) first[0] = first[ends];
        starts -= ends;
        ends = 0;
    }
}

// The faster form where the CPU has what it needs, chosen once when the tool starts.
size_t (*const plain_cells)(TextStream&, float*, size_t) = [] {
    __builtin_cpu_init();
    const bool fast = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return fast ? plain_cells_avx2 : plain_cells_sse2;
}();

bool same_word(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// How much of a token a message shows (printed with "%.*s"): enough to recognise it, and a
// cell of a million characters does not make a message of a million.
int shown(std::string_view token) { return static_cast<int>(std::min<size_t>(token.size(), 40)); }

[[noreturn]] void header_ends(const char* file) { fatal("\nRaster file %s ends before its header is complete\n", file); }

double header_number(std::string_view token, const char* label, const char* file) {
    double v = 0.0;
    if (!parse_number(token, v) || !std::isfinite(v))
        fatal("\nRaster file %s: %s value (%.*s) is not a number\n", file, label, shown(token), token.data());
    return v;
}

int32_t header_count(std::string_view token, const char* label, const char* file) {
    const double v = header_number(token, label, file);
    if (v < 0 || v > std::numeric_limits<int32_t>::max() || v != std::floor(v))
        fatal("\nRaster file %s: %s (%.*s) should be a whole number from 0 to 2147483647\n", file, label,
              shown(token), token.data());
    return static_cast<int32_t>(v);
}

double header_cellsize(std::string_view token, const char* label, const char* file) {
    const double v = header_number(token, label, file);
    if (!(v > 0)) fatal("\nRaster file %s: cell size (%.*s) should be a positive number\n", file, shown(token), token.data());
    return v;
}

float header_nodata(std::string_view token, const char* file) {
    float v = 0.0f;
    if (!parse_number(token, v))
        fatal("\nRaster file %s: NODATA_value value (%.*s) is not a number\n", file, shown(token), token.data());
    return v;
}

// ---------------------------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------------------------

[[noreturn]] void refuse_keyword(const char* header, const char* keyword, std::string_view value, const char* why) {
    fatal("\nRaster header %s: %s %.*s is not supported (%s)\n", header, keyword,
          shown(value), value.data(), why);
}

bool big_endian_from(std::string_view value, const char* header) {
    if (same_word(value, "MSBFIRST") || same_word(value, "M")) return true;
    if (same_word(value, "LSBFIRST") || same_word(value, "L") || same_word(value, "I")) return false;
    fatal("\nRaster header %s: byte order %.*s is neither MSBFIRST nor LSBFIRST\n", header,
          shown(value), value.data());
}

// What the pairs of an ASCII grid's header or of a classic ".hdr" give. The first six fields
// are also the places of the usual order (ncols, nrows, xllcorner, yllcorner, cellsize,
// NODATA_value): a pair whose keyword the format knows gives its own field wherever it
// stands, and a pair with any other keyword (misspelt, translated) gives the field of its
// place, so that such headers in the usual order load as they always have.
enum Field { NCOLS, NROWS, XLL, YLL, CELLSIZE, NODATA, DX, DY, BYTEORDER, FIELDS };
constexpr int PLACES = 6;
constexpr const char* FIELD_NAMES[FIELDS] = {"number of columns", "number of rows", "corner's x", "corner's y",
                                             "cell size", "no-data value", "cell size", "cell size", "byte order"};

struct Keyword {
    const char* word;
    Field field;
    bool centre;  // xllcenter and yllcenter give the centre of the corner cell
};
constexpr Keyword KEYWORDS[] = {
    {"ncols", NCOLS, false},    {"nrows", NROWS, false},      {"xllcorner", XLL, false},
    {"xllcenter", XLL, true},   {"yllcorner", YLL, false},    {"yllcenter", YLL, true},
    {"cellsize", CELLSIZE, false}, {"dx", DX, false},         {"dy", DY, false},
    {"NODATA_value", NODATA, false}, {"nodata", NODATA, false}, {"byteorder", BYTEORDER, false},
};

struct HeaderPairs {
    std::string value[FIELDS];
    bool given[FIELDS] = {};
    bool centre[2] = {};  // of XLL and YLL
    int pairs = 0;
    int place = 0;  // of the next pair
};

// Whether the header says enough to lay the grid out: counts, corner and cell size.
bool described(const HeaderPairs& h) {
    return h.given[NCOLS] && h.given[NROWS] && h.given[XLL] && h.given[YLL] &&
           (h.given[CELLSIZE] || (h.given[DX] && h.given[DY]));
}

// Takes the pair that starts with keyword, reading its value with next. A classic header
// knows byteorder, and reads nothing of a pair with another keyword past the six places.
template <class Next>
void take_pair(HeaderPairs& h, std::string_view keyword, Next next, const char* file, bool classic) {
    const Keyword* known = nullptr;
    for (const Keyword& k : KEYWORDS)
        if ((classic || k.field != BYTEORDER) && same_word(keyword, k.word)) known = &k;
    std::string_view value;
    if (known == nullptr && h.place >= PLACES) {
        ++h.pairs;
        ++h.place;
        next(value);
        return;
    }
    const Field field = known != nullptr ? known->field : static_cast<Field>(h.place);
    if (h.given[field] || (field == CELLSIZE && (h.given[DX] || h.given[DY])) ||
        ((field == DX || field == DY) && h.given[CELLSIZE])) {
        if (known != nullptr)
            fatal("\nRaster file %s: keyword %.*s gives the %s a second time\n", file, shown(keyword),
                  keyword.data(), FIELD_NAMES[field]);
        fatal("\nRaster file %s: keyword %.*s stands in the place of the %s, which is given already\n", file,
              shown(keyword), keyword.data(), FIELD_NAMES[field]);
    }
    if (!next(value)) header_ends(file);
    h.value[field] = value;
    h.given[field] = true;
    if (known != nullptr && known->centre) h.centre[field == XLL ? 0 : 1] = true;
    ++h.pairs;
    // dx and dy stand together in the cell size's place.
    if (!((field == DX && h.given[DY]) || (field == DY && h.given[DX]))) ++h.place;
}

// The grid's description from its header's pairs; the values are checked in the usual order.
void describe_from(Raster& g, const HeaderPairs& h, const char* file) {
    if (h.given[DX] != h.given[DY])
        fatal("\nRaster file %s: %s is given without %s\n", file, h.given[DX] ? "dx" : "dy", h.given[DX] ? "dy" : "dx");
    if (!described(h)) header_ends(file);
    g.nCols = header_count(h.value[NCOLS], "ncols", file);
    g.nRows = header_count(h.value[NROWS], "nrows", file);
    g.minx = header_number(h.value[XLL], "xllcorner", file);
    g.miny = header_number(h.value[YLL], "yllcorner", file);
    if (h.given[CELLSIZE]) {
        g.cellsize = header_cellsize(h.value[CELLSIZE], "cellsize", file);
    } else {
        g.cellsize = header_cellsize(h.value[DX], "dx", file);
        if (header_cellsize(h.value[DY], "dy", file) != g.cellsize)
            refuse_keyword(file, "dy", h.value[DY], "cells must be square: dx and dy must be equal");
    }
    if (h.centre[0]) g.minx -= g.cellsize / 2;
    if (h.centre[1]) g.miny -= g.cellsize / 2;
    if (h.given[NODATA]) {
        g.NODATAval = header_nodata(h.value[NODATA], file);
        g.hasNODATA = true;
    }
}

// The classic header: its pairs by name or by place, as above. Returns whether the grid is
// big-endian.
bool read_classic_header(Raster& g, const std::vector<std::string>& t, const char* header) {
    size_t at = 0;
    auto next = [&](std::string_view& token) {
        if (at >= t.size()) return false;
        token = t[at++];
        return true;
    };
    HeaderPairs h;
    for (std::string_view keyword; next(keyword);) take_pair(h, keyword, next, header, true);
    describe_from(g, h, header);
    return h.given[BYTEORDER] && big_endian_from(h.value[BYTEORDER], header);
}

// GDAL's EHdr header: keyword and value pairs in any order and case. ULXMAP and ULYMAP are the
// centre of the upper-left cell.
bool read_ehdr_header(Raster& g, const std::vector<std::string>& t, const char* header) {
    // Once one value is missing the pairs no longer line up, so no keyword can be named.
    if (t.size() % 2 != 0) fatal("\nRaster header %s: a keyword lacks its value\n", header);
    auto find = [&](const char* keyword) -> const std::string* {
        for (size_t at = 0; at + 1 < t.size(); at += 2)
            if (same_word(t[at], keyword)) return &t[at + 1];
        return nullptr;
    };
    auto need = [&](const char* keyword) -> const std::string& {
        const std::string* v = find(keyword);
        if (v == nullptr) fatal("\nRaster header %s lacks the keyword %s\n", header, keyword);
        return *v;
    };
    g.nRows = header_count(need("NROWS"), "NROWS", header);
    g.nCols = header_count(need("NCOLS"), "NCOLS", header);
    const double xdim = header_cellsize(need("XDIM"), "cellsize", header);
    const double ydim = header_cellsize(need("YDIM"), "cellsize", header);
    if (xdim != ydim) refuse_keyword(header, "YDIM", need("YDIM"), "cells must be square: XDIM and YDIM must be equal");
    g.cellsize = xdim;
    g.minx = header_number(need("ULXMAP"), "ULXMAP", header) - xdim / 2;
    g.miny = header_number(need("ULYMAP"), "ULYMAP", header) + ydim / 2 - g.nRows * ydim;

    if (const std::string* v = find("NBANDS"); v && header_number(*v, "NBANDS", header) != 1)
        refuse_keyword(header, "NBANDS", *v, "one band only");
    if (const std::string* v = find("NBITS"); v && header_number(*v, "NBITS", header) != 32)
        refuse_keyword(header, "NBITS", *v, "32-bit cells only");
    if (const std::string* v = find("PIXELTYPE"); v && !same_word(*v, "FLOAT"))
        refuse_keyword(header, "PIXELTYPE", *v, "FLOAT cells only");
    if (const std::string* v = find("SKIPBYTES"); v && header_number(*v, "SKIPBYTES", header) != 0)
        refuse_keyword(header, "SKIPBYTES", *v, "the grid must start at its first byte");
    for (const char* rowBytes : {"BANDROWBYTES", "TOTALROWBYTES"})
        if (const std::string* v = find(rowBytes); v && header_number(*v, rowBytes, header) != 4.0 * g.nCols)
            refuse_keyword(header, rowBytes, *v, "a row must be its columns x 4 bytes");
    if (const std::string* v = find("NODATA")) {
        g.NODATAval = header_nodata(*v, header);
        g.hasNODATA = true;
    }
    const std::string* order = find("BYTEORDER");
    return order != nullptr && big_endian_from(*order, header);
}

// Any token counts, not only those at keyword positions, so that a value missing earlier in
// the header still leads to the keyword form and its own message.
bool is_ehdr(const std::vector<std::string>& t) {
    for (const std::string& token : t)
        for (const char* keyword : {"ULXMAP", "ULYMAP", "XDIM", "YDIM"})
            if (same_word(token, keyword)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Description and progress
// ---------------------------------------------------------------------------------------------

void describe(const Raster& g, const char* title, const char* name, const char* cellsizeFormat) {
    std::printf(title, name);
    std::printf("Rows         %15d\n", g.nRows);
    std::printf("Columns      %15d\n", g.nCols);
    std::printf("SW corner X  %18.2f\n", g.minx);
    std::printf("SW corner Y  %18.2f\n", g.miny);
    std::printf(cellsizeFormat, g.cellsize);
    if (!g.hasNODATA) std::printf("NODATA value %18s\n\n", "none");
    else std::printf("NODATA value %18.2f\n\n", static_cast<double>(g.NODATAval));
}

// Rows report at every step-th row. A grid too small for a whole step has only its last row
// (row 0) report.
int32_t progress_step(const Raster& g, int32_t divisor) {
    const int32_t step = g.nRows / divisor;
    return step != 0 ? step : g.nRows * 100;
}

void report_row(int32_t r, int32_t step, int32_t share, const char* format) {
    if (r % step != 0) return;
    // Rounding the step down can leave more whole steps ahead than the figure has room for.
    const int32_t done = 100 - share * (r / step);
    std::printf(format, done > 0 ? done : 0, " ");
    std::fflush(stdout);
}

// A grid of rows without columns keeps no rows, yet reports as any grid of its row count does.
void report_rows_without_cells(const Raster& g, int32_t step, int32_t share, const char* format) {
    if (g.nRows == 0) return;
    for (int32_t r = (g.nRows - 1) / step * step; r >= 0; r -= step) report_row(r, step, share, format);
}

// Rows are separate allocations; calloc leaves the rows not yet allocated null, so that
// freeRaster can run after a failure part way.
void allocate_rows(Raster& g) {
    g.rows = static_cast<float**>(std::calloc(g.nRows > 0 ? g.nRows : 1, sizeof(float*)));
    if (g.rows == nullptr) fatal("\nUnable to allocate memory for raster array\n");
}

float* allocate_row(Raster& g, int32_t r) {
    g.rows[r] = static_cast<float*>(std::malloc(g.nCols > 0 ? sizeof(float) * g.nCols : 1));
    if (g.rows[r] == nullptr) fatal("\nUnable to allocate memory for raster row %d\n", r);
    return g.rows[r];
}

unsigned long long file_size(FILE* f, const char* name) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) fatal_io("read", name, nullptr);
    return static_cast<unsigned long long>(st.st_size);
}

// ---------------------------------------------------------------------------------------------
// A binary grid mapped into memory rather than read
// ---------------------------------------------------------------------------------------------

// The cells of a mapped grid are read only where points fall, and runs over one grid share its
// pages. A grid file cut short by another process while the run uses it, or a page that the
// disk cannot give, then comes as SIGBUS in the middle of the pass. Its handler ends the run as
// a fatal failure does (one message naming the raster, the partial output removed, status
// 255), with async-signal-safe calls only: the message is made when the grid is mapped. One
// grid is watched at a time.
std::string g_lostText;
const char* volatile g_lost = nullptr;
volatile size_t g_lostLength = 0;
struct sigaction g_busBefore {};

void grid_lost(int) {
    if (write(STDOUT_FILENO, g_lost, g_lostLength) < 0) {
        // nothing more can be said
    }
    remove_registered_output();
    _exit(255);
}

// Maps the bytes of the grid file f, watched, into g.mapping; false when another grid is
// mapped already, which leaves this one to be read.
bool map_cells(Raster& g, FILE* f, const char* name, unsigned long long bytes) {
    if (g_lost != nullptr) return false;
    void* cells = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fileno(f), 0);
    if (cells == MAP_FAILED) fatal_io("map", name, nullptr);
    // The pass looks up cells where the points fall: reading ahead would only fill memory.
    madvise(cells, bytes, MADV_RANDOM);
    g.mapping = cells;
    g.mappingBytes = bytes;
    g_lostText = std::string("\nFailed to read ") + name +
                 ": the raster file became shorter or unreadable while the run used it\n";
    g_lostLength = g_lostText.size();
    g_lost = g_lostText.c_str();
    struct sigaction sa {};
    sa.sa_handler = grid_lost;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_busBefore);
    return true;
}

void unmap_cells(Raster& g) {
    munmap(g.mapping, g.mappingBytes);
    sigaction(SIGBUS, &g_busBefore, nullptr);
    g_lost = nullptr;
    g.mapping = nullptr;
    g.mappingBytes = 0;
}

// ---------------------------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------------------------

void read_ascii_grid(Raster& g, const char* name) {
    File f(std::fopen(name, "r"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // the text is read in blocks of its own
    TextStream s{f.get(), name};
    auto next = [&](std::string_view& token) { return next_token(s, token); };

    // The header runs until each of its six places is given or, once it has five pairs, up to
    // a token in a keyword's place that is a number: the first cell of a grid without a no-data
    // pair.
    HeaderPairs h;
    unsigned long long dataStart = 0;
    std::string firstCell;
    for (;;) {
        dataStart = offset_of(s);
        if (described(h) && h.given[NODATA]) break;
        std::string_view keyword;
        if (!next(keyword)) break;  // a header that stops short is refused below
        float cell = 0.0f;
        if (h.pairs >= 5 && parse_number(keyword, cell)) {
            firstCell = keyword;
            break;
        }
        take_pair(h, keyword, next, name, false);
    }
    describe_from(g, h, name);
    describe(g, "\rASCII Raster file %s\n", name, "Cellsize     %22.6f\n");

    // Every cell takes at least a character and a separator: a header that claims more is
    // refused before anything is allocated.
    const unsigned long long cells = static_cast<unsigned long long>(g.nRows) * static_cast<unsigned long long>(g.nCols);
    const unsigned long long size = file_size(f.get(), name);
    if ((size > dataStart ? size - dataStart : 0) < 2 * cells)
        fatal("\nRaster file %s is too short for %d rows of %d cells\n", name, g.nRows, g.nCols);

    const int32_t step = progress_step(g, 50);
    std::printf("\r... Reading raster ...%56s", "");
    // A grid without cells loads empty: its rows are not allocated, so that a count of rows
    // over zero columns cannot make the tool take memory for nothing.
    if (cells == 0) return report_rows_without_cells(g, step, 2, "\r... Reading raster ... %3d%% done%46s\r");
    allocate_rows(g);
    bool pending = !firstCell.empty();
    // After a try of plain_cells that takes no cell, the next 1, 3, 7 ... 1023 cells are read one
    // by one before it is tried again: in a grid of cells that the SSE2 form hands over (the
    // every-digit floats GDAL writes, exponents) every try would look ahead for nothing.
    unsigned backoff = 0, one_by_one = 0;
    for (int32_t r = g.nRows - 1; r >= 0; --r) {
        float* row = allocate_row(g, r);
        for (int32_t c = 0; c < g.nCols; ++c) {
            if (!pending && one_by_one > 0) {
                --one_by_one;
            } else if (!pending) {
                const size_t got = plain_cells(s, row + c, static_cast<size_t>(g.nCols - c));
                c += static_cast<int32_t>(got);
                if (c == g.nCols) break;
                backoff = got > 0 ? 0 : std::min(2 * backoff + 1, 1023u);
                one_by_one = backoff;
            }
            std::string_view token;
            if (pending) {
                token = firstCell;
                pending = false;
            } else if (!next(token)) {
                fatal("\nRaster file %s ends at row %d, column %d, before its last cell\n", name, g.nRows - r, c + 1);
            }
            if (!parse_number(token, row[c]))
                fatal("\nRaster file %s: the cell at row %d, column %d (%.*s) is not a number\n", name, g.nRows - r,
                      c + 1, shown(token), token.data());
        }
        report_row(r, step, 2, "\r... Reading raster ... %3d%% done%46s\r");
    }
}

void read_float_grid(Raster& g, const char* name) {
    const std::string header = rasterHeaderName(name);
    File h(std::fopen(header.c_str(), "r"));
    if (!h) fatal("Failed to open file %s for reading\n", header.c_str());
    std::vector<std::string> tokens;
    {
        TextStream s{h.get(), header.c_str()};
        std::string_view token;
        while (next_token(s, token)) tokens.emplace_back(token);
    }
    const bool bigEndian = is_ehdr(tokens) ? read_ehdr_header(g, tokens, header.c_str())
                                           : read_classic_header(g, tokens, header.c_str());
    describe(g, "\rFloating point raster file %s\n", name, "Cellsize     %19.3f\n");
    h.reset();

    File f(std::fopen(name, "rb"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // each row is one read, straight into the row
    const unsigned long long need = 4ull * static_cast<unsigned long long>(g.nRows) * static_cast<unsigned long long>(g.nCols);
    const unsigned long long size = file_size(f.get(), name);
    if (size != need)
        fatal("\nRaster file %s holds %llu bytes; %d rows of %d 4-byte cells need %llu\n", name, size, g.nRows,
              g.nCols, need);

    const int32_t step = progress_step(g, 10);
    std::printf("\r... Reading raster ...%55s", "");
    const char* const progress = "\r... Reading Raster ... %3d%% done%46s\r";
    // no cells: an empty grid, as for the ASCII grid
    if (need == 0) return report_rows_without_cells(g, step, 10, progress);
    allocate_rows(g);
    if (!bigEndian && map_cells(g, f.get(), name, need)) {
        float* const cells = static_cast<float*>(g.mapping);
        for (int32_t r = g.nRows - 1; r >= 0; --r) {
            g.rows[r] = cells + static_cast<size_t>(g.nRows - 1 - r) * static_cast<size_t>(g.nCols);
            report_row(r, step, 10, progress);
        }
        return;
    }
    for (int32_t r = g.nRows - 1; r >= 0; --r) {
        float* row = allocate_row(g, r);
        if (std::fread(row, sizeof(float), g.nCols, f.get()) != static_cast<size_t>(g.nCols))
            fatal_io("read", name, f.get());
        if (bigEndian)
            for (int32_t c = 0; c < g.nCols; ++c) {
                uint32_t bits;
                std::memcpy(&bits, &row[c], 4);
                bits = __builtin_bswap32(bits);
                std::memcpy(&row[c], &bits, 4);
            }
        report_row(r, step, 10, progress);
    }
}

}  // namespace

void readRaster(char** argv, Raster& raster) {
    const char* name = argv[1];
    const char* ext = extensionOf(name);
    freeRaster(raster);
    if (same_word(ext, "asc")) read_ascii_grid(raster, name);
    else if (same_word(ext, "flt")) read_float_grid(raster, name);
    else fatal("\nFile extension of %s should be either \"asc\" or  \"flt\"\n", name);
}

const char* extensionOf(const char* name) {
    const size_t len = std::strlen(name);
    return len >= 3 ? name + len - 3 : name;
}

std::string rasterHeaderName(const char* rasterName) {
    return same_word(extensionOf(rasterName), "flt") ? DEM_header_name(rasterName) : std::string();
}

void freeRaster(Raster& raster) {
    if (raster.mapping != nullptr) {
        unmap_cells(raster);
        std::free(raster.rows);
    } else if (raster.rows != nullptr) {
        for (int32_t r = raster.nRows - 1; r >= 0; --r) std::free(raster.rows[r]);
        std::free(raster.rows);
    }
    raster.rows = nullptr;
    raster.nRows = raster.nCols = 0;
    raster.minx = raster.miny = raster.cellsize = 0.0;
    raster.NODATAval = std::numeric_limits<float>::quiet_NaN();
    raster.hasNODATA = false;
}
