// The coder of GPS times that the pointwise and layered items share.
#include "fields.h"

#include <cmath>

namespace {

constexpr uint32_t largest_multiple = 500;  // and beyond
constexpr int32_t smallest_multiple = -10;  // and below
constexpr uint32_t codes_beyond = 511;      // the first code past the multiples

// Products wrap in 32 bits, as the writers' do.
int32_t times(int32_t multiple, int32_t step) {
    return static_cast<int32_t>(static_cast<uint32_t>(multiple) * static_cast<uint32_t>(step));
}

uint64_t advanced(uint64_t time, int32_t step) { return time + static_cast<uint64_t>(int64_t{step}); }

// Whether `time` is within a 32-bit step of `from`, and the step.
bool step_between(uint64_t from, uint64_t time, int32_t& step) {
    const int64_t wide = static_cast<int64_t>(time - from);
    step = static_cast<int32_t>(wide);
    return wide == step;
}

// A step far from the multiples of the usual one, the fourth in a row, becomes the usual step.
void missed(LazGpsCoder& g, int32_t step) {
    if (++g.misses[g.current] > 3) {
        g.step[g.current] = step;
        g.misses[g.current] = 0;
    }
}

// The multiple of `usual` nearest `step`, in single precision, halves away from 0; a quotient
// beyond 32 bits is the most negative integer, as the writers' conversion makes it on x86.
int32_t nearest_multiple(int32_t step, int32_t usual) {
    const float q = std::round(static_cast<float>(step) / static_cast<float>(usual));
    if (!(q >= -2147483648.0f && q < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(q);
}

// The prediction and context of a multiple's code (1 to 510), and whether it counts as a miss.
struct MultipleCode {
    int32_t multiple;
    uint32_t context;
    bool miss;
};

MultipleCode multiple_code(uint32_t code) {
    if (code == 1) return {1, 1, false};
    if (code < 10) return {static_cast<int32_t>(code), 2, false};
    if (code < largest_multiple) return {static_cast<int32_t>(code), 3, false};
    if (code == largest_multiple) return {static_cast<int32_t>(largest_multiple), 4, true};
    const int32_t negative = static_cast<int32_t>(largest_multiple) - static_cast<int32_t>(code);
    if (negative > smallest_multiple) return {negative, 5, false};
    return {smallest_multiple, 6, true};
}

uint32_t code_of_multiple(int32_t multiple) {
    if (multiple >= static_cast<int32_t>(largest_multiple)) return largest_multiple;
    if (multiple > 0) return static_cast<uint32_t>(multiple);
    if (multiple > smallest_multiple) return static_cast<uint32_t>(static_cast<int32_t>(largest_multiple) - multiple);
    return largest_multiple - smallest_multiple;
}

// The step coded against a multiple of the usual one (code 1 to 510) or against 0 (code 0).
void after_multiple(LazGpsCoder& g, uint32_t code, int32_t step) {
    if (code == 0 || multiple_code(code).miss) missed(g, step);
    else if (code == 1) g.misses[g.current] = 0;
    g.last[g.current] = advanced(g.last[g.current], step);
}

void open_sequence(LazGpsCoder& g, uint64_t time) {
    g.newest = (g.newest + 1) & 3;
    g.current = g.newest;
    g.last[g.current] = time;
    g.step[g.current] = 0;
    g.misses[g.current] = 0;
}

}  // namespace

LazGpsCoder laz_gps_coder(bool repeats, bool decoding) {
    LazGpsCoder g;
    g.repeats = repeats ? 1 : 0;
    g.without_step = laz_alphabet(5 + g.repeats, decoding);
    g.multiple = laz_alphabet(515 + g.repeats, decoding);
    g.steps = laz_residual_coder(32, 9, decoding);
    return g;
}

void laz_gps_restart(LazGpsCoder& g, const LazGpsCoder& fresh, uint64_t first) {
    g.repeats = fresh.repeats;
    for (int i = 0; i < 4; ++i) {
        g.last[i] = 0;
        g.step[i] = 0;
        g.misses[i] = 0;
    }
    g.last[0] = first;
    g.current = g.newest = 0;
    g.without_step = fresh.without_step;
    g.multiple = fresh.multiple;
    g.steps = fresh.steps;
}

bool laz_decode_gps(LazRangeDecoder& d, LazGpsCoder& g, uint64_t& time) {
    const uint32_t r = g.repeats;
    for (int moves = 0; moves < 2; ++moves) {
        const uint32_t a = g.current;
        uint32_t beyond;  // 0 a new sequence, 1 to 3 a move
        if (g.step[a] == 0) {
            const uint32_t code = laz_decode(d, g.without_step);
            if (code < r) {
                time = g.last[a];
                return true;
            }
            if (code == r) {
                const int32_t step = laz_decode(d, g.steps, 0, 0);
                g.step[a] = step;
                g.misses[a] = 0;
                g.last[a] = advanced(g.last[a], step);
                time = g.last[a];
                return true;
            }
            beyond = code - r - 1;
        } else {
            const uint32_t code = laz_decode(d, g.multiple);
            if (code < codes_beyond) {
                const int32_t prediction = code == 0 ? 0 : times(multiple_code(code).multiple, g.step[a]);
                const int32_t step = laz_decode(d, g.steps, prediction, code == 0 ? 7 : multiple_code(code).context);
                after_multiple(g, code, step);
                time = g.last[a];
                return true;
            }
            if (code < codes_beyond + r) {
                time = g.last[a];
                return true;
            }
            beyond = code - codes_beyond - r;
        }
        if (beyond == 0) {
            const int32_t high = laz_decode(d, g.steps, static_cast<int32_t>(g.last[a] >> 32), 8);
            const uint32_t low = laz_decode_bits(d, 32);
            open_sequence(g, (uint64_t{static_cast<uint32_t>(high)} << 32) | low);
            time = g.last[g.current];
            return true;
        }
        g.current = (a + beyond) & 3;
    }
    return false;
}

void laz_encode_gps(LazRangeEncoder& e, LazGpsCoder& g, uint64_t time) {
    const uint32_t r = g.repeats;
    for (;;) {
        const uint32_t a = g.current;
        const bool has_step = g.step[a] != 0;
        LazAlphabetModel& model = has_step ? g.multiple : g.without_step;
        const uint32_t first_beyond = has_step ? codes_beyond + r : r + 1;
        if (r != 0 && time == g.last[a]) {
            laz_encode(e, model, has_step ? codes_beyond : 0);
            return;
        }
        int32_t step;
        if (step_between(g.last[a], time, step)) {
            if (!has_step) {
                laz_encode(e, model, r);
                laz_encode(e, g.steps, 0, step, 0);
                g.step[a] = step;
                g.misses[a] = 0;
                g.last[a] = time;
                return;
            }
            const int32_t multiple = nearest_multiple(step, g.step[a]);
            const uint32_t code = multiple == 0 ? 0 : code_of_multiple(multiple);
            laz_encode(e, model, code);
            if (code == 0) laz_encode(e, g.steps, 0, step, 7);
            else laz_encode(e, g.steps, times(multiple_code(code).multiple, g.step[a]), step, multiple_code(code).context);
            after_multiple(g, code, step);
            return;
        }
        uint32_t ahead = 1;
        int32_t unused;
        while (ahead < 4 && !step_between(g.last[(a + ahead) & 3], time, unused)) ++ahead;
        if (ahead < 4) {
            laz_encode(e, model, first_beyond + ahead);
            g.current = (a + ahead) & 3;
            continue;
        }
        laz_encode(e, model, first_beyond);
        laz_encode(e, g.steps, static_cast<int32_t>(g.last[a] >> 32), static_cast<int32_t>(time >> 32), 8);
        laz_encode_bits(e, 32, static_cast<uint32_t>(time));
        open_sequence(g, time);
        return;
    }
}

namespace {

uint32_t clamp_byte(int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
int32_t low_byte(uint32_t v) { return static_cast<int32_t>(v & 0xFF); }
int32_t high_byte(uint32_t v) { return static_cast<int32_t>(v >> 8); }

// A byte coded as its difference from a prediction, modulo 256.
template <class Side> void code_byte(Side& io, LazAlphabetModel& m, int32_t& value, uint32_t predicted) {
    uint32_t difference = (static_cast<uint32_t>(value) - predicted) & 0xFF;
    io.symbol(m, difference);
    value = static_cast<int32_t>((difference + predicted) & 0xFF);
}

uint32_t rgb_changes(const uint16_t* last, const uint16_t* rgb) {
    uint32_t changes = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t differ = static_cast<uint32_t>(last[i] ^ rgb[i]);
        changes |= (low_byte(differ) != 0 ? 1u : 0u) << (2 * i);
        changes |= (high_byte(differ) != 0 ? 2u : 0u) << (2 * i);
    }
    if (rgb[0] != rgb[1] || rgb[0] != rgb[2]) changes |= 64;
    return changes;
}

}  // namespace

LazRgbModels laz_rgb_models(bool decoding) {
    LazRgbModels m;
    m.changes = laz_alphabet(128, decoding);
    for (LazAlphabetModel& b : m.bytes) b = laz_alphabet(256, decoding);
    return m;
}

template <class Side> uint32_t laz_code_rgb(Side io, LazRgbModels& m, const uint16_t* last, uint16_t* rgb) {
    uint32_t changes = Side::decodes ? 0 : rgb_changes(last, rgb);
    io.symbol(m.changes, changes);
    // The bytes: red low and high, green, blue. Those not coded keep the last colour's.
    const uint16_t* from = Side::decodes ? last : rgb;
    int32_t b[6];
    for (int i = 0; i < 3; ++i) {
        b[2 * i] = low_byte(from[i]);
        b[2 * i + 1] = high_byte(from[i]);
    }
    if (changes & 1) code_byte(io, m.bytes[0], b[0], static_cast<uint32_t>(low_byte(last[0])));
    if (changes & 2) code_byte(io, m.bytes[1], b[1], static_cast<uint32_t>(high_byte(last[0])));
    if (changes & 64) {
        // Green follows red's change, blue the mean of red's and green's; low bytes first.
        int32_t moved = b[0] - low_byte(last[0]);
        if (changes & 4) code_byte(io, m.bytes[2], b[2], clamp_byte(moved + low_byte(last[1])));
        moved = (moved + b[2] - low_byte(last[1])) / 2;
        if (changes & 16) code_byte(io, m.bytes[4], b[4], clamp_byte(moved + low_byte(last[2])));
        moved = b[1] - high_byte(last[0]);
        if (changes & 8) code_byte(io, m.bytes[3], b[3], clamp_byte(moved + high_byte(last[1])));
        moved = (moved + b[3] - high_byte(last[1])) / 2;
        if (changes & 32) code_byte(io, m.bytes[5], b[5], clamp_byte(moved + high_byte(last[2])));
    } else {
        b[2] = b[4] = b[0];
        b[3] = b[5] = b[1];
    }
    if constexpr (Side::decodes)
        for (int i = 0; i < 3; ++i) rgb[i] = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
    return changes;
}

template uint32_t laz_code_rgb(LazDecoding, LazRgbModels&, const uint16_t*, uint16_t*);
template uint32_t laz_code_rgb(LazEncoding, LazRgbModels&, const uint16_t*, uint16_t*);
