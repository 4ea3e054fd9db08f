// The entropy coder of LAZ: a range coder over 32-bit integers that writes its most significant
// byte first, the adaptive models it codes with, and the residual coder that codes an integer
// against a prediction. Every stream of a LAZ file (a pointwise chunk, each layer of a layered
// chunk, the chunk table) is one run of this coder from its start to its finish.
//
// The interval is kept as a base (encoder) or as the code value's offset inside it (decoder),
// and a width that never falls below 2^24: when it does, a byte goes out (or comes in) and both
// are shifted up by 8 bits. Models divide the width by their precision (2^13 for a two-valued
// model, 2^15 for an alphabet) and take the share of the value coded.
//
// Decoding is what LAZ readers spend their time on, so the step routines live here, inline;
// what happens once every few dozen symbols (a model working out its distribution afresh) is
// in coder.cpp.
#ifndef QUORVEX_LAZ_CODER_H
#define QUORVEX_LAZ_CODER_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t laz_min_width = 1u << 24;

// ---------------------------------------------------------------------------------------------
// The range coder
// ---------------------------------------------------------------------------------------------

struct LazRangeDecoder {
    const uint8_t* next = nullptr;  // the next byte to take in
    const uint8_t* end = nullptr;
    uint32_t value = 0;             // the code value less the interval's base
    uint32_t width = 0;
    uint32_t missing = 0;           // bytes asked for past the end (read as 0)
};

struct LazRangeEncoder {
    std::vector<uint8_t> bytes;     // sent so far; a carry may still change the last of them
    uint32_t base = 0;
    uint32_t width = 0xFFFFFFFFu;
};

// Starts decoding the stream [data, data + size): its first 4 bytes are the code value.
void laz_open(LazRangeDecoder& d, const uint8_t* data, size_t size);
// Whether the values taken so far came from the stream's bytes (none past its end) and the
// code value lies inside the interval, as an encoder leaves it.
bool laz_consistent(const LazRangeDecoder& d);
// Whether a stream decoded to its end was consistent and exactly as long as its values need.
bool laz_used_exactly(const LazRangeDecoder& d);

// Starts an empty stream (the bytes of the last one are dropped).
void laz_start(LazRangeEncoder& e);
// Ends the stream: the bytes that pin the code value inside the interval, then zeros, 4 bytes in
// all, so that a decoder reading 4 bytes ahead takes exactly what was written.
void laz_finish(LazRangeEncoder& e);

inline void laz_take_bytes(LazRangeDecoder& d) {
    do {
        uint32_t byte = 0;
        if (d.next != d.end) byte = *d.next++;
        else ++d.missing;
        d.value = (d.value << 8) | byte;
        d.width <<= 8;
    } while (d.width < laz_min_width);
}

inline void laz_send_bytes(LazRangeEncoder& e) {
    do {
        e.bytes.push_back(static_cast<uint8_t>(e.base >> 24));
        e.base <<= 8;
        e.width <<= 8;
    } while (e.width < laz_min_width);
}

// Moves the base up by `by`; a sum past 2^32 carries into the bytes already sent.
inline void laz_raise_base(LazRangeEncoder& e, uint32_t by) {
    const uint32_t old = e.base;
    e.base += by;
    if (e.base < old) {
        for (size_t i = e.bytes.size(); i-- > 0;)
            if (++e.bytes[i] != 0) break;
    }
}

// ---------------------------------------------------------------------------------------------
// Adaptive two-valued model (13-bit probabilities)
// ---------------------------------------------------------------------------------------------

struct LazBinaryModel {
    uint32_t p_zero = 1u << 12;  // probability of a 0, in 2^13ths
    uint32_t zeros = 1;          // zeros counted, plus 1
    uint32_t seen = 2;           // values counted, plus 2
    uint32_t period = 4;         // values between updates of p_zero
    uint32_t until_update = 4;
};

// Works p_zero out afresh from the counts and lengthens the period.
void laz_update(LazBinaryModel& m);

inline uint32_t laz_decode(LazRangeDecoder& d, LazBinaryModel& m) {
    const uint32_t split = m.p_zero * (d.width >> 13);
    uint32_t bit;
    if (d.value < split) {
        d.width = split;
        ++m.zeros;
        bit = 0;
    } else {
        d.value -= split;
        d.width -= split;
        bit = 1;
    }
    if (d.width < laz_min_width) laz_take_bytes(d);
    if (--m.until_update == 0) laz_update(m);
    return bit;
}

inline void laz_encode(LazRangeEncoder& e, LazBinaryModel& m, uint32_t bit) {
    const uint32_t split = m.p_zero * (e.width >> 13);
    if (bit == 0) {
        e.width = split;
        ++m.zeros;
    } else {
        laz_raise_base(e, split);
        e.width -= split;
    }
    if (e.width < laz_min_width) laz_send_bytes(e);
    if (--m.until_update == 0) laz_update(m);
}

// ---------------------------------------------------------------------------------------------
// Adaptive model of an alphabet of 2 to 2048 symbols (15-bit distribution)
// ---------------------------------------------------------------------------------------------

// A symbol's share of the distribution: where it starts (in 2^15ths) and its count.
struct LazSymbolCell {
    uint16_t start;
    uint16_t count;
};

struct LazAlphabetModel {
    uint32_t symbols = 0;
    uint32_t total = 0;          // the sum of the counts
    uint32_t period = 0;         // symbols between updates of the distribution
    uint32_t until_update = 0;
    uint32_t finder_shift = 0;
    // A cell a symbol, and one more that starts past any value so that a search stops there.
    std::vector<LazSymbolCell> cells;
    // For decoding: for each slice of 2^finder_shift values of the distribution, the last symbol
    // starting at or before the slice's start (2^15 >> finder_shift entries, and one more that
    // shape() works in; none for encoding).
    std::vector<uint16_t> finder;
};

// A fresh model: every count 1. `decoding` adds the finder.
LazAlphabetModel laz_alphabet(uint32_t symbols, bool decoding);
// Counts the symbols since the last update, halving every count when their sum passes 2^15,
// and works the distribution (and finder) out afresh.
void laz_update(LazAlphabetModel& m);

inline uint32_t laz_decode(LazRangeDecoder& d, LazAlphabetModel& m) {
    LazSymbolCell* cell = m.cells.data();
    const uint32_t unit = d.width >> 15;
    uint32_t at = d.value / unit;
    if (at > 0x7FFF) at = 0x7FFF;  // the top of the last symbol's share
    uint32_t s = m.finder[at >> m.finder_shift];
    while (cell[s + 1].start <= at) ++s;
    const uint32_t low = cell[s].start * unit;
    const uint32_t high = s + 1 == m.symbols ? d.width : cell[s + 1].start * unit;
    d.value -= low;
    d.width = high - low;
    if (d.width < laz_min_width) laz_take_bytes(d);
    ++cell[s].count;
    if (--m.until_update == 0) laz_update(m);
    return s;
}

inline void laz_encode(LazRangeEncoder& e, LazAlphabetModel& m, uint32_t s) {
    LazSymbolCell* cell = m.cells.data();
    const uint32_t unit = e.width >> 15;
    const uint32_t low = cell[s].start * unit;
    const uint32_t high = s + 1 == m.symbols ? e.width : cell[s + 1].start * unit;
    laz_raise_base(e, low);
    e.width = high - low;
    if (e.width < laz_min_width) laz_send_bytes(e);
    ++cell[s].count;
    if (--m.until_update == 0) laz_update(m);
}

// ---------------------------------------------------------------------------------------------
// Values without a model: every one of 2^bits equally likely
// ---------------------------------------------------------------------------------------------

// 1 to 32 bits; above 19, the low 16 bits go first.
uint32_t laz_decode_bits(LazRangeDecoder& d, uint32_t bits);
void laz_encode_bits(LazRangeEncoder& e, uint32_t bits, uint32_t value);
// 64 bits: the low 32, then the high 32.
uint64_t laz_decode_u64(LazRangeDecoder& d);
void laz_encode_u64(LazRangeEncoder& e, uint64_t value);

// ---------------------------------------------------------------------------------------------
// The residual coder: an integer against a prediction
// ---------------------------------------------------------------------------------------------

// The residual (the value less its prediction, wrapped into the value's width) is coded as its
// class, the bit length of its distance from the middle of the classes around 0 (an alphabet of
// bits + 1 per context), then its place in the class: one two-valued model for class 0, which
// holds 0 and 1; an alphabet of 2^k symbols for class k up to 8; above 8 the top 8 bits of the
// place through class k's alphabet and the rest as plain bits. The class models are shared by
// all contexts.
struct LazResidualCoder {
    uint32_t bits = 0;                       // of the values: 8, 16 or 32
    uint32_t last_class = 0;                 // of the value coded last, in any context
    std::vector<LazAlphabetModel> classes;   // one per context
    LazBinaryModel class_zero;
    std::vector<LazAlphabetModel> places;    // classes 1 to bits
};

LazResidualCoder laz_residual_coder(uint32_t bits, uint32_t contexts, bool decoding);

// The class of a residual: 0 for 0 and 1; k for -(2^k - 1) .. -2^(k-1) and 2^(k-1) + 1 .. 2^k.
inline uint32_t laz_residual_class(int32_t residual) {
    const uint32_t r = static_cast<uint32_t>(residual);
    return static_cast<uint32_t>(std::bit_width(residual <= 0 ? 0u - r : r - 1));
}

// Residuals wrap in the values' width: into [-2^(bits-1), 2^(bits-1)).
inline int32_t laz_wrap_residual(int32_t residual, uint32_t bits) {
    if (bits == 32) return residual;
    const int32_t half = 1 << (bits - 1);
    if (residual < -half) return residual + 2 * half;
    if (residual >= half) return residual - 2 * half;
    return residual;
}

inline int32_t laz_decode(LazRangeDecoder& d, LazResidualCoder& c, int32_t prediction, uint32_t context) {
    const uint32_t k = laz_decode(d, c.classes[context]);
    c.last_class = k;
    int32_t residual;
    if (k == 0) {
        residual = static_cast<int32_t>(laz_decode(d, c.class_zero));
    } else if (k < 32) {
        uint32_t place = laz_decode(d, c.places[k - 1]);
        if (k > 8) place = (place << (k - 8)) | laz_decode_bits(d, k - 8);
        const uint32_t half = 1u << (k - 1);
        residual = static_cast<int32_t>(place >= half ? place + 1 : place - (2 * half - 1));
    } else {
        residual = INT32_MIN;
    }
    int32_t real = static_cast<int32_t>(static_cast<uint32_t>(prediction) + static_cast<uint32_t>(residual));
    if (c.bits < 32) {
        const int32_t modulus = 1 << c.bits;
        if (real < 0) real += modulus;
        else if (real >= modulus) real -= modulus;
    }
    return real;
}

void laz_encode(LazRangeEncoder& e, LazResidualCoder& c, int32_t prediction, int32_t real, uint32_t context);

#endif
