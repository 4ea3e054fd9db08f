// The cells of an ASCII grid: a scalar kernel, an SSE2 and an AVX2 kernel for text in memory,
// and the file's tokens and cells read through blocks.
#include "ascii_cells.h"

#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

namespace {

// ---------------------------------------------------------------------------------------------
// The scalar kernel: one token at a time, through parseNumber
// ---------------------------------------------------------------------------------------------

CellRun scalarCells(const char* p, const char* end, bool last, float* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        while (p < end && isBlank(*p)) ++p;
        const char* q = p;
        while (q < end && !isBlank(*q)) ++q;
        if (p == end || (q == end && !last)) return {done, p, CellStop::text_ends};
        float v;  // out[done] is written only for a cell
        if (!parseNumber(std::string_view(p, static_cast<size_t>(q - p)), v)) return {done, p, CellStop::not_a_number};
        out[done++] = v;
        p = q;
    }
    return {done, p, CellStop::count};
}

// ---------------------------------------------------------------------------------------------
// The SSE2 kernel: plain decimals where they lie, eight bytes at a time
// ---------------------------------------------------------------------------------------------

// Eight decimal digits, already reduced to their values 0 to 9, the first in the lowest byte
// (as they lie in memory), combined pairwise in three multiplications.
uint32_t eightDigits(uint64_t v) {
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
// exponent, a sign '+', more digits), which is left to parseNumber.
size_t plainDecimal(const char* p, uint64_t blanks, float& value) {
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
    const float v = static_cast<float>(eightDigits(digits << (8 * (8 - n)))) / POW10F[fraction];
    value = negative ? -v : v;
    return static_cast<size_t>(length);
}

// One bit for each of the 64 bytes from p, set for a blank; the first byte is the lowest bit.
uint64_t blanksOf(const char* p) {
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

// Where each token starts and ends comes from the blanks of 64 bytes at a time, not from the
// token before, so that consecutive cells do not wait for each other. Windows go on while 128
// bytes remain (the blanks of the next 64 bytes are needed for a token that runs over the
// window's end); a token of another form, and the text after the last window, go to the
// scalar kernel.
CellRun sse2Cells(const char* begin, const char* end, bool last, float* out, size_t count) {
    if (end - begin < 128 || count == 0) return scalarCells(begin, end, last, out, count);
    const char* window = begin;
    const char* after = begin;  // just past the last cell parsed
    size_t done = 0;
    uint64_t blank = blanksOf(window);
    bool blank_before = true;  // begin is at a blank or at a token's start
    while (end - window >= 128) {
        const uint64_t next = blanksOf(window + 64);
        for (uint64_t starts = ~blank & (blank << 1 | blank_before); starts != 0; starts &= starts - 1) {
            const int at = __builtin_ctzll(starts);
            const uint64_t ahead = blank >> at | next << 1 << (63 - at);  // the blanks from the token on
            const size_t length = plainDecimal(window + at, ahead, out[done]);
            if (length != 0) {
                after = window + at + length;
            } else {
                // A token has no blank inside, so no start lies within one that runs on into
                // later windows.
                const CellRun one = scalarCells(window + at, end, last, out + done, 1);
                if (one.cells == 0) return {done, one.next, one.stop};
                after = one.next;
            }
            if (++done == count) return {done, after, CellStop::count};
        }
        blank_before = blank >> 63;
        blank = next;
        window += 64;
    }
    // Every byte between the last cell and the window is a blank, unless the last cell ran on
    // past the window.
    const CellRun rest = scalarCells(std::max(after, window), end, last, out + done, count - done);
    return {done + rest.cells, rest.next, rest.stop};
}

// ---------------------------------------------------------------------------------------------
// The AVX2 kernel: token positions gathered first, then eight plain decimals at a time
// ---------------------------------------------------------------------------------------------


// How a plain decimal of a given shape becomes its value: which of its bytes are its digits,
// and what the number they make is divided by. The shape is whether it starts with '-', its
// length (15 stands for any longer), and where its first point is (its length if it has none).
struct alignas(16) CellForm {
    uint8_t digits[8];  // for each of eight digit places, the token's byte, 0x80 for a leading zero
    float divisor;      // ±10^(digits after the point); NaN for a shape that is not a plain decimal
    uint32_t unused;    // sixteen bytes an entry, aligned, so that none spans two cache lines
};
static_assert(sizeof(CellForm) == 16);

constexpr size_t formIndex(bool negative, int length, int point) {
    return static_cast<size_t>(negative) << 8 | static_cast<size_t>(length) << 4 | static_cast<size_t>(point);
}

constexpr std::array<CellForm, 512> makeForms() {
    std::array<CellForm, 512> forms{};
    for (int negative = 0; negative < 2; ++negative)
        for (int length = 0; length < 16; ++length)
            for (int point = 0; point < 16; ++point) {
                CellForm& f = forms[formIndex(negative, length, point)];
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

constexpr std::array<CellForm, 512> FORMS = makeForms();

#define AVX2_TARGET __attribute__((target("avx2,popcnt,bmi,bmi2")))

// Appends base + k for each set bit k of bits to out, in order, four at a time so that the loop
// runs a predictable number of times; up to three slots past the new count are overwritten.
AVX2_TARGET inline void positionsOf(uint64_t bits, const char* base, const char** out, size_t& count) {
    const size_t n = static_cast<size_t>(__builtin_popcountll(bits));
    const char** o = out + count;
    for (size_t k = 0; k < n; k += 4)
        for (size_t j = 0; j < 4; ++j) {
            o[k + j] = base + _tzcnt_u64(bits);
            bits = _blsr_u64(bits);
        }
    count += n;
}

// The token from p, of length bytes (at most 15), laid out as eight digit values in the low
// half of the result, right-aligned; a byte that is not a digit becomes a value above 9.
AVX2_TARGET inline __m128i cellDigits(const char* p, uint32_t length, float& divisor) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto points = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('.'))));
    const auto point = static_cast<int>(_tzcnt_u32(points | 1u << length));
    const CellForm& form = FORMS[formIndex(*p == '-', static_cast<int>(length), point)];
    divisor = form.divisor;
    return _mm_shuffle_epi8(_mm_sub_epi8(text, _mm_set1_epi8('0')),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(form.digits)));
}

// The starts and ends of many tokens are gathered first, then eight tokens at a time are
// shuffled into digit places, made numbers with multiply-adds and divided by their powers of
// ten in one vector division. The digits and the powers are exact in a float, so each division
// is strtof's correctly rounded value. A token of another form goes to parseNumber where it
// lies; the text after the last window goes to the scalar kernel.
AVX2_TARGET CellRun avx2Cells(const char* begin, const char* end, bool last, float* out, size_t count) {
    constexpr size_t BATCH = 128;  // tokens gathered before they are converted
    if (end - begin < 128 || count == 0) return scalarCells(begin, end, last, out, count);
    const char* window = begin;
    const char* const final_window = end - 128;  // the last place a window may start
    uint64_t blank = blanksOf(window);
    uint64_t before = 1;  // whether the byte before the window is a blank: begin is at a token's start or a blank
    const char* first[BATCH + 40];  // each token's first byte
    const char* stop[BATCH + 40];   // the byte after each token
    size_t starts = 0, ends = 0, done = 0;
    for (;;) {
        while (ends < BATCH && window <= final_window) {
            const uint64_t next = blanksOf(window + 64);
            positionsOf(~blank & (blank << 1 | before), window, first, starts);
            positionsOf(~blank & (blank >> 1 | next << 63), window + 1, stop, ends);
            before = blank >> 63;
            blank = next;
            window += 64;
        }
        const size_t n = std::min(ends, count - done);
        for (size_t g = 0; g < n; g += 8) {
            // A last group of fewer than eight repeats its last token, which is not stored.
            auto digits = [&](size_t k, float& divisor) AVX2_TARGET {
                const size_t t = std::min(g + k, n - 1);
                return cellDigits(first[t], static_cast<uint32_t>(std::min<ptrdiff_t>(stop[t] - first[t], 15)),
                                   divisor);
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
            // A token of another form goes to parseNumber where it lies (the exact digits of
            // a float, as GDAL writes cells, are such tokens).
            alignas(32) float v[8];
            _mm256_store_ps(v, values);
            for (size_t k = 0; k < m; ++k, ++done) {
                const char* const p = first[g + k];
                if (((over >> (8 * k) & 0xFF) != 0 || (odd_shape >> k & 1) != 0) &&
                    !parseNumber(std::string_view(p, static_cast<size_t>(stop[g + k] - p)), v[k]))
                    return {done, p, CellStop::not_a_number};
                out[done] = v[k];
            }
        }
        if (done == count) return {done, stop[n - 1], CellStop::count};
        if (window > final_window) {
            // Every byte between the last token and the window is a blank, unless a token runs on.
            const CellRun rest = scalarCells(starts > ends ? first[ends] : window, end, last, out + done, count - done);
            return {done + rest.cells, rest.next, rest.stop};
        }
        // A token that runs on past the windows seen so far is kept for the next round.
        if (starts > ends) first[0] = first[ends];
        starts -= ends;
        ends = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The file, block by block
// ---------------------------------------------------------------------------------------------

// Moves the unread text to the front of the buffer and reads more after it; false, with
// nothing read, at the end of the file. The room grows with the unread text, so that a long
// token is moved a few times, not once a block.
bool moreText(TextStream& s) {
    if (s.ended) return false;
    const size_t unread = s.end - s.pos;
    if (s.pos > 0) std::memmove(s.buf.data(), s.buf.data() + s.pos, unread);
    s.base += s.pos;
    s.pos = 0;
    s.end = unread;
    const size_t room = std::max(s.block, unread);
    if (s.buf.size() < unread + room) s.buf.resize(unread + room);
    size_t got = 0;
    checked_io("read", s.name, s.file, [&] {
        got = std::fread(s.buf.data() + unread, 1, s.buf.size() - unread, s.file);
        return !std::ferror(s.file);
    });
    if (got == 0) {
        s.ended = true;
        return false;
    }
    s.end += got;
    return true;
}

}  // namespace

CellKernel bestCellKernel() {
    static const CellKernel best = [] {
        __builtin_cpu_init();
        const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                          __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
        return avx2 ? CellKernel::avx2 : CellKernel::sse2;
    }();
    return best;
}

CellRun parseCells(CellKernel kernel, const char* begin, const char* end, bool last, float* out, size_t count) {
    switch (kernel) {
    case CellKernel::avx2: return avx2Cells(begin, end, last, out, count);
    case CellKernel::sse2: return sse2Cells(begin, end, last, out, count);
    case CellKernel::scalar: break;
    }
    return scalarCells(begin, end, last, out, count);
}

bool nextToken(TextStream& s, std::string_view& token) {
    for (;;) {
        while (s.pos < s.end && isBlank(s.buf[s.pos])) ++s.pos;
        if (s.pos < s.end) break;
        if (!moreText(s)) return false;
    }
    size_t length = 0;  // from s.pos, which moreText moves
    for (;;) {
        while (s.pos + length < s.end && !isBlank(s.buf[s.pos + length])) ++length;
        if (s.pos + length < s.end || !moreText(s)) break;
    }
    token = std::string_view(s.buf.data() + s.pos, length);
    s.pos += length;
    return true;
}

size_t nextCells(TextStream& s, CellKernel kernel, float* out, size_t count) {
    size_t done = 0;
    for (;;) {
        const char* const buf = s.buf.data();
        const CellRun run = parseCells(kernel, buf + s.pos, buf + s.end, s.ended, out + done, count - done);
        done += run.cells;
        s.pos = static_cast<size_t>(run.next - buf);
        // At the end of the file, the next round takes the token that the last block ended in.
        if (run.stop != CellStop::text_ends || s.ended) return done;
        moreText(s);
    }
}
