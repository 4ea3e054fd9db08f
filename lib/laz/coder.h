// The entropy coder of LAZ: an adaptive arithmetic coder over a byte buffer, its two kinds of
// adaptive model, and the integer compressor that every item's fields go through.
//
// This header is internal to the library (the LAZ reader and writer and their tests use it).
// Everything here must produce and accept exactly the bits the format's other implementations
// do: the constants, the rounding of every product and the schedule on which a model re-derives
// its probabilities are part of the format, not tuning.
//
// The parts, and how they are used:
//
//   LazDecoder d;  laz_decoder_start(d, bytes, size);     // reads the first four bytes
//   LazBitModel b;  uint32_t bit = laz_decode_bit(d, b);
//   LazSymbolModel m = laz_symbol_model(64, LazModelUse::decode);
//   uint32_t s = laz_decode_symbol(d, m);                  // 0 .. 63
//   uint32_t raw = laz_read_bits(d, 13);                   // raw bits, no model
//   LazIntegerCompressor ic = laz_integer_compressor(32, 2, LazModelUse::decode);
//   int32_t v = laz_decompress_int(d, ic, predicted, context);  // context < 2
//
//   LazEncoder e;  laz_encoder_start(e);   then the same calls as laz_encode_* / laz_write_* /
//   laz_compress_int, and laz_encoder_finish(e): e.out holds the finished stream.
//
// A model is used by one side only: LazModelUse says which, because a decoding model of more
// than 16 symbols keeps a lookup table that an encoding model does not need. Both derive the
// same probabilities.
//
// Hostile input: the decoder never reads outside [bytes, bytes + size). Bytes asked for past the
// end read as zero and are counted in `overrun`; a raw read whose value cannot have been written
// sets `invalid`. Neither stops decoding; the caller checks them after each chunk: a finished
// stream ends with the encoder's last bytes and its padding, so decoding a well-formed chunk
// asks for no byte past its end, and any overrun means the chunk was cut or lies.
#ifndef QUORVEX_LAZ_CODER_H
#define QUORVEX_LAZ_CODER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The interval is renormalised (a byte shifted out) whenever its length falls below 2^24.
inline constexpr uint32_t laz_min_length = 0x01000000u;
inline constexpr uint32_t laz_max_length = 0xFFFFFFFFu;
// Bit models keep 13 bits of probability, symbol models 15.
inline constexpr uint32_t laz_bit_length_shift = 13;
inline constexpr uint32_t laz_bit_max_count = 1u << laz_bit_length_shift;
inline constexpr uint32_t laz_symbol_length_shift = 15;
inline constexpr uint32_t laz_symbol_max_count = 1u << laz_symbol_length_shift;
// The largest alphabet a symbol model takes.
inline constexpr uint32_t laz_max_symbols = 2048;

enum class LazModelUse { decode, encode };

// An adaptive model of a binary choice. Starts at even odds and re-derives the probability of 0
// after 4 bits, then after every 5/4 as many, at most every 64.
struct LazBitModel {
    uint32_t period = 4;
    uint32_t bits_left = 4;
    uint32_t p0 = 1u << (laz_bit_length_shift - 1);
    uint32_t zero_count = 1;
    uint32_t bits_seen = 2;
};

// An adaptive model of an alphabet of 2 to 2048 symbols: counts, the cumulative distribution
// derived from them, and (decoding only, more than 16 symbols) a table from the top bits of a
// value to the first symbol to search from.
struct LazSymbolModel {
    uint32_t symbols = 0;
    uint32_t top_symbol = 0;
    uint32_t count_sum = 0;
    uint32_t period = 0;
    uint32_t symbols_left = 0;
    uint32_t lookup_size = 0;
    uint32_t lookup_shift = 0;
    std::vector<uint32_t> distribution;  // symbols entries, scaled to 2^15
    std::vector<uint32_t> counts;        // symbols entries
    std::vector<uint32_t> table;         // lookup_size + 2 entries, or none
};

// A fresh model of `symbols` symbols (2 to 2048; anything else is a fault of the caller).
LazSymbolModel laz_symbol_model(uint32_t symbols, LazModelUse use);
// Re-derives the distribution from the counts (halving them when their sum passes 2^15) and
// sets when the next update falls.
void laz_symbol_model_update(LazSymbolModel& m);
void laz_bit_model_update(LazBitModel& m);

// ---------------------------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------------------------

struct LazDecoder {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint32_t value = 0;
    uint32_t length = 0;
    size_t overrun = 0;    // bytes asked for past the end
    bool invalid = false;  // a raw value out of its range was read
};

// Starts decoding the stream in [data, data + size): reads its first four bytes.
void laz_decoder_start(LazDecoder& d, const uint8_t* data, size_t size);


inline uint32_t laz_decoder_byte(LazDecoder& d) {
    if (d.next < d.end) return *d.next++;
    ++d.overrun;
    return 0;
}

inline void laz_decoder_renorm(LazDecoder& d) {
    do {
        d.value = (d.value << 8) | laz_decoder_byte(d);
    } while ((d.length <<= 8) < laz_min_length);
}

inline uint32_t laz_decode_bit(LazDecoder& d, LazBitModel& m) {
    const uint32_t x = m.p0 * (d.length >> laz_bit_length_shift);
    uint32_t bit;
    if (d.value < x) {
        bit = 0;
        d.length = x;
        ++m.zero_count;
    } else {
        bit = 1;
        d.value -= x;
        d.length -= x;
    }
    if (d.length < laz_min_length) laz_decoder_renorm(d);
    if (--m.bits_left == 0) laz_bit_model_update(m);
    return bit;
}

inline uint32_t laz_decode_symbol(LazDecoder& d, LazSymbolModel& m) {
    const uint32_t* cumulative = m.distribution.data();
    const uint32_t whole = d.length;
    d.length >>= laz_symbol_length_shift;
    // The symbol is the last one whose cumulative start lies at or below the value: searched
    // between lo (a candidate) and hi (past the last candidate).
    uint32_t lo = 0;
    if (m.lookup_size != 0) {
        const uint32_t quotient = d.value / d.length;
        // Only a corrupt stream carries a value past the interval; the index stays in the table.
        const uint32_t slot = std::min(quotient >> m.lookup_shift, m.lookup_size);
        lo = m.table[slot];
        uint32_t hi = m.table[slot + 1] + 1u;
        while (hi > lo + 1) {
            const uint32_t mid = (lo + hi) >> 1;
            if (cumulative[mid] > quotient) hi = mid; else lo = mid;
        }
    } else {
        // A bisection whose halves are chosen without branches: the path through a model of
        // few symbols is what the data makes it, so a branch here would be mispredicted often.
        uint32_t hi = m.symbols;
        while (hi - lo > 1) {
            const uint32_t mid = (lo + hi) >> 1;
            const bool above = d.length * cumulative[mid] > d.value;
            lo = above ? lo : mid;
            hi = above ? mid : hi;
        }
    }
    const uint32_t start = cumulative[lo] * d.length;
    const uint32_t stop = lo != m.top_symbol ? cumulative[lo + 1] * d.length : whole;
    d.value -= start;
    d.length = stop - start;
    if (d.length < laz_min_length) laz_decoder_renorm(d);
    ++m.counts[lo];
    if (--m.symbols_left == 0) laz_symbol_model_update(m);
    return lo;
}

// `bits` raw bits (1 to 32), each value equally likely.
inline uint32_t laz_read_bits(LazDecoder& d, uint32_t bits) {
    if (bits > 19) {
        const uint32_t low = laz_read_bits(d, 16);
        return (laz_read_bits(d, bits - 16) << 16) | low;
    }
    d.length >>= bits;
    const uint32_t value = d.value / d.length;
    d.value -= d.length * value;
    if (d.length < laz_min_length) laz_decoder_renorm(d);
    if (value >> bits) d.invalid = true;
    return value;
}

inline uint8_t laz_read_byte(LazDecoder& d) { return static_cast<uint8_t>(laz_read_bits(d, 8)); }
inline uint16_t laz_read_short(LazDecoder& d) { return static_cast<uint16_t>(laz_read_bits(d, 16)); }
// Wider values go as 16-bit halves, the low half first.
inline uint32_t laz_read_int(LazDecoder& d) {
    const uint32_t low = laz_read_short(d);
    return (static_cast<uint32_t>(laz_read_short(d)) << 16) | low;
}
inline uint64_t laz_read_int64(LazDecoder& d) {
    const uint64_t low = laz_read_int(d);
    return (static_cast<uint64_t>(laz_read_int(d)) << 32) | low;
}

// ---------------------------------------------------------------------------------------------
// Encoder
// ---------------------------------------------------------------------------------------------

// The stream grows in `out`; a carry out of the interval's base adds one to the bytes already
// written (through a run of 0xFF bytes, which become 0).
struct LazEncoder {
    std::vector<uint8_t> out;
    uint32_t base = 0;
    uint32_t length = laz_max_length;
};

// Starts a new stream in e.out (emptied; its capacity is kept).
void laz_encoder_start(LazEncoder& e);
// Writes the last bytes that pin the interval down, then the padding of two or three zero bytes
// the decoder reads ahead into.
void laz_encoder_finish(LazEncoder& e);

void laz_encoder_carry(LazEncoder& e);

inline void laz_encoder_renorm(LazEncoder& e) {
    do {
        e.out.push_back(static_cast<uint8_t>(e.base >> 24));
        e.base <<= 8;
    } while ((e.length <<= 8) < laz_min_length);
}

inline void laz_encode_bit(LazEncoder& e, LazBitModel& m, uint32_t bit) {
    const uint32_t x = m.p0 * (e.length >> laz_bit_length_shift);
    if (bit == 0) {
        e.length = x;
        ++m.zero_count;
    } else {
        const uint32_t before = e.base;
        e.base += x;
        e.length -= x;
        if (before > e.base) laz_encoder_carry(e);
    }
    if (e.length < laz_min_length) laz_encoder_renorm(e);
    if (--m.bits_left == 0) laz_bit_model_update(m);
}

inline void laz_encode_symbol(LazEncoder& e, LazSymbolModel& m, uint32_t symbol) {
    const uint32_t before = e.base;
    if (symbol == m.top_symbol) {
        const uint32_t x = m.distribution[symbol] * (e.length >> laz_symbol_length_shift);
        e.base += x;
        e.length -= x;
    } else {
        e.length >>= laz_symbol_length_shift;
        const uint32_t x = m.distribution[symbol] * e.length;
        e.base += x;
        e.length = m.distribution[symbol + 1] * e.length - x;
    }
    if (before > e.base) laz_encoder_carry(e);
    if (e.length < laz_min_length) laz_encoder_renorm(e);
    ++m.counts[symbol];
    if (--m.symbols_left == 0) laz_symbol_model_update(m);
}

// `value` in `bits` raw bits (1 to 32; value < 2^bits).
inline void laz_write_bits(LazEncoder& e, uint32_t bits, uint32_t value) {
    if (bits > 19) {
        laz_write_bits(e, 16, value & 0xFFFF);
        value >>= 16;
        bits -= 16;
    }
    const uint32_t before = e.base;
    e.length >>= bits;
    e.base += value * e.length;
    if (before > e.base) laz_encoder_carry(e);
    if (e.length < laz_min_length) laz_encoder_renorm(e);
}

inline void laz_write_byte(LazEncoder& e, uint8_t value) { laz_write_bits(e, 8, value); }
inline void laz_write_short(LazEncoder& e, uint16_t value) { laz_write_bits(e, 16, value); }
inline void laz_write_int(LazEncoder& e, uint32_t value) {
    laz_write_short(e, static_cast<uint16_t>(value & 0xFFFF));
    laz_write_short(e, static_cast<uint16_t>(value >> 16));
}
inline void laz_write_int64(LazEncoder& e, uint64_t value) {
    laz_write_int(e, static_cast<uint32_t>(value));
    laz_write_int(e, static_cast<uint32_t>(value >> 32));
}

// ---------------------------------------------------------------------------------------------
// Integer compressor
// ---------------------------------------------------------------------------------------------

// Codes an integer as its difference from a prediction (the corrector), wrapped into the range
// of the field's bits. The corrector's bit length k (0 to fix_bits) goes through a symbol model
// chosen by the caller's context; then the corrector itself: a bit model for k = 0 (corrector 0
// or 1), a symbol model of 2^k symbols for k up to high_bits, and for larger k its top
// high_bits bits through a model and the rest raw. `k` keeps the last corrector's bit length,
// which several items use as a context for the next field.
struct LazIntegerCompressor {
    uint32_t high_bits = 8;
    uint32_t fix_bits = 0;
    uint32_t fix_range = 0;  // 0: the whole 32-bit range
    int32_t fix_min = 0;
    int32_t fix_max = 0;
    uint32_t k = 0;
    std::vector<LazSymbolModel> magnitude;  // one a context, fix_bits + 1 symbols each
    LazBitModel zero_or_one;
    std::vector<LazSymbolModel> corrector;  // index 1 .. fix_bits (0 unused)
};

// A compressor of `bits`-bit values (1 to 32) with `contexts` contexts (at least 1). A non-zero
// `range` gives the values' range instead of `bits`.
LazIntegerCompressor laz_integer_compressor(uint32_t bits, uint32_t contexts, LazModelUse use,
                                            uint32_t high_bits = 8, uint32_t range = 0);

inline int32_t laz_read_corrector(LazDecoder& d, LazIntegerCompressor& ic, LazSymbolModel& mag) {
    const uint32_t k = ic.k = laz_decode_symbol(d, mag);
    if (k == 0) return static_cast<int32_t>(laz_decode_bit(d, ic.zero_or_one));
    if (k >= 32) return ic.fix_min;
    uint32_t c;
    if (k <= ic.high_bits) {
        c = laz_decode_symbol(d, ic.corrector[k]);
    } else {
        const uint32_t low_bits = k - ic.high_bits;
        c = laz_decode_symbol(d, ic.corrector[k]);
        c = (c << low_bits) | laz_read_bits(d, low_bits);
    }
    // [0, 2^(k-1)) stands for the negative correctors, [2^(k-1), 2^k) for the positive ones.
    if (c >= (1u << (k - 1))) return static_cast<int32_t>(c + 1);
    return static_cast<int32_t>(c - ((1u << k) - 1));
}

// The value predicted as `pred`, under context `context` (< the compressor's contexts).
inline int32_t laz_decompress_int(LazDecoder& d, LazIntegerCompressor& ic, int32_t pred,
                                  uint32_t context) {
    // The sum wraps as 32-bit integers do, then into the field's range.
    uint32_t real = static_cast<uint32_t>(pred) +
                    static_cast<uint32_t>(laz_read_corrector(d, ic, ic.magnitude[context]));
    if (static_cast<int32_t>(real) < 0) real += ic.fix_range;
    else if (real >= ic.fix_range) real -= ic.fix_range;
    return static_cast<int32_t>(real);
}

inline void laz_write_corrector(LazEncoder& e, LazIntegerCompressor& ic, LazSymbolModel& mag,
                                int32_t c) {
    // k: the bit length of |c| for c <= 0, of c - 1 for c > 0, so that 0 and 1 take k = 0.
    const uint32_t magnitude = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
    const uint32_t k = magnitude == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(magnitude));
    ic.k = k;
    laz_encode_symbol(e, mag, k);
    if (k == 0) {
        laz_encode_bit(e, ic.zero_or_one, static_cast<uint32_t>(c));
        return;
    }
    if (k >= 32) return;
    uint32_t u = static_cast<uint32_t>(c);
    if (c < 0) u += (1u << k) - 1; else u -= 1;
    if (k <= ic.high_bits) {
        laz_encode_symbol(e, ic.corrector[k], u);
    } else {
        const uint32_t low_bits = k - ic.high_bits;
        laz_encode_symbol(e, ic.corrector[k], u >> low_bits);
        laz_write_bits(e, low_bits, u & ((1u << low_bits) - 1));
    }
}

inline void laz_compress_int(LazEncoder& e, LazIntegerCompressor& ic, int32_t pred, int32_t real,
                             uint32_t context) {
    int32_t c = static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(pred));
    if (c < ic.fix_min) c = static_cast<int32_t>(static_cast<uint32_t>(c) + ic.fix_range);
    else if (c > ic.fix_max) c = static_cast<int32_t>(static_cast<uint32_t>(c) - ic.fix_range);
    laz_write_corrector(e, ic, ic.magnitude[context], c);
}

#endif
