// What the pointwise and the layered items share: the records' little-endian fields, the
// running median of five that predicts X and Y steps, and the coder of GPS times.
#ifndef QUORVEX_LAZ_FIELDS_H
#define QUORVEX_LAZ_FIELDS_H

#include "coder.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little, "records are read in place as little-endian");

// A field of a record, at any alignment.
template <typename T> T laz_load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void laz_store(uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }
template <typename T> void laz_append(std::vector<uint8_t>& out, T v) {
    const size_t at = out.size();
    out.resize(at + sizeof v);
    laz_store(out.data() + at, v);
}

// Differences of 32-bit coordinates wrap as the writers' integers do.
inline int32_t laz_minus(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t laz_plus(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// ---------------------------------------------------------------------------------------------
// The two directions
// ---------------------------------------------------------------------------------------------

// An item's coding written once for both directions: a decoding side sets the values it is
// handed, an encoding side codes them as they are.
struct LazDecoding {
    static constexpr bool decodes = true;
    LazRangeDecoder& d;
    void symbol(LazAlphabetModel& m, uint32_t& v) { v = laz_decode(d, m); }
    void residual(LazResidualCoder& c, int32_t prediction, int32_t& v, uint32_t context) {
        v = laz_decode(d, c, prediction, context);
    }
    void u64(uint64_t& v) { v = laz_decode_u64(d); }
};

struct LazEncoding {
    static constexpr bool decodes = false;
    LazRangeEncoder& e;
    void symbol(LazAlphabetModel& m, uint32_t& v) { laz_encode(e, m, v); }
    void residual(LazResidualCoder& c, int32_t prediction, int32_t& v, uint32_t context) {
        laz_encode(e, c, prediction, v, context);
    }
    void u64(uint64_t& v) { laz_encode_u64(e, v); }
};

// ---------------------------------------------------------------------------------------------
// The median of the last five steps
// ---------------------------------------------------------------------------------------------

// Five values kept in order, all 0 at first. A new value pushes out the largest or the smallest
// one; it pushes out the largest until a value at or above the median comes, then the smallest
// until one at or below it comes, and so on.
struct LazMedian5 {
    int32_t sorted[5] = {0, 0, 0, 0, 0};
    bool drop_largest = true;
};

inline int32_t laz_median(const LazMedian5& m) { return m.sorted[2]; }

inline void laz_add(LazMedian5& m, int32_t v) {
    int32_t* s = m.sorted;
    const int32_t median = s[2];
    if (m.drop_largest) {
        int i = 4;
        for (; i > 0 && v < s[i - 1]; --i) s[i] = s[i - 1];
        s[i] = v;
        m.drop_largest = v < median;
    } else {
        int i = 0;
        for (; i < 4 && s[i + 1] < v; ++i) s[i] = s[i + 1];
        s[i] = v;
        m.drop_largest = v <= median;
    }
}

// ---------------------------------------------------------------------------------------------
// Models made when first used
// ---------------------------------------------------------------------------------------------

// Models chosen by a previous value (the last classification, say), each made as a copy of a
// fresh one when the chunk first uses it: a chunk's start then costs nothing for the many it
// never uses.
template <size_t N> struct LazModelSet {
    LazAlphabetModel models[N];
    uint64_t made[(N + 63) / 64] = {};
};

template <size_t N> void laz_forget(LazModelSet<N>& set) {
    for (uint64_t& m : set.made) m = 0;
}

template <size_t N> LazAlphabetModel& laz_model(LazModelSet<N>& set, uint32_t i, const LazAlphabetModel& fresh) {
    uint64_t& word = set.made[i >> 6];
    const uint64_t bit = uint64_t{1} << (i & 63);
    if ((word & bit) == 0) {
        set.models[i] = fresh;
        word |= bit;
    }
    return set.models[i];
}

// ---------------------------------------------------------------------------------------------
// RGB
// ---------------------------------------------------------------------------------------------

// A colour is coded against the last one byte by byte: a symbol says which of the six bytes
// changed (bits 0 to 5: red low and high, green, blue) and whether the colour is other than
// grey (bit 6; without it green and blue equal red and are not coded). Red's bytes are coded as
// their change; green's against the last green moved by red's change, blue's against the last
// blue moved by the mean of red's and green's changes.
struct LazRgbModels {
    LazAlphabetModel changes;   // 128 symbols
    LazAlphabetModel bytes[6];  // red low, red high, green low, green high, blue low, blue high
};

LazRgbModels laz_rgb_models(bool decoding);
// The colour after `last`: coded from `rgb`, or decoded into it. Returns the symbol of changes.
template <class Side> uint32_t laz_code_rgb(Side io, LazRgbModels& m, const uint16_t* last, uint16_t* rgb);

// ---------------------------------------------------------------------------------------------
// GPS times
// ---------------------------------------------------------------------------------------------

// A time (the bits of its double, as an integer) is coded as a step from the last time of one of
// four sequences (pulses interleave), mostly as a multiple of that sequence's usual step: the
// multiple through an alphabet, then the step against the multiple times the usual step. A time
// no sequence is within a 32-bit step of opens the next sequence, its high half coded against
// the current sequence's and its low half as plain bits.
//
// The pointwise item (version 2) also has codes for "the same time again"; the layered one codes
// only times that changed and has not. Codes, with r = 1 when repeats are coded:
//   without a usual step (r + 5 symbols): 0 the same time; r a step; r + 1 a new sequence;
//                                         r + 2 .. r + 4 a move to the sequence 1 to 3 ahead
//   with one (r + 515 symbols): 1 to 499 the multiple, 500 for 500 and more, 501 to 509 for -1
//                               to -9, 510 for -10 and less, 0 for a step the multiples miss;
//                               511 the same time (when r = 1); 511 + r a new sequence;
//                               512 + r .. 514 + r a move to the sequence 1 to 3 ahead
struct LazGpsCoder {
    uint32_t repeats = 0;    // 1 when the same time again has its own codes
    uint64_t last[4] = {};   // each sequence's last time
    int32_t step[4] = {};    // its usual step (0: none yet)
    int32_t misses[4] = {};  // steps in a row far from the multiples of the usual one
    uint32_t current = 0;    // the sequence of the last time
    uint32_t newest = 0;     // the sequence opened last
    LazAlphabetModel without_step, multiple;
    LazResidualCoder steps;  // 32 bits, 9 contexts
};

LazGpsCoder laz_gps_coder(bool repeats, bool decoding);
// Starts a chunk (or a channel): `fresh`'s models, every sequence empty but the first, which
// holds `first`.
void laz_gps_restart(LazGpsCoder& g, const LazGpsCoder& fresh, uint64_t first);
// The next time into `time`; false for codes no writer makes (a move after a move).
bool laz_decode_gps(LazRangeDecoder& d, LazGpsCoder& g, uint64_t& time);
void laz_encode_gps(LazRangeEncoder& e, LazGpsCoder& g, uint64_t time);

#endif
