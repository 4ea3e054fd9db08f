// The pointwise chunk codec (compressor 2): every item of every record through one arithmetic
// coder, in the order the VLR lists them, after a first record stored as it is. Items of
// version 2 (LASzip 2 and later, LAZperf) and of version 1 (LASzip 1.x).
//
// Each item keeps the last record's bytes of its own and predicts the next from them; the
// predictions, contexts and models below are the format's, so that both sides agree bit for
// bit with every other implementation.
#include "laz.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <variant>

namespace {

uint32_t load_u16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
int32_t u16_at(const uint8_t* p) { return static_cast<int32_t>(load_u16(p)); }
int32_t load_i32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<int32_t>(v);
}
void store_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void store_i32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// A byte difference wrapped into 0..255, the way item bytes are predicted.
uint8_t fold(int32_t v) { return static_cast<uint8_t>(v); }
uint8_t clamp_byte(int32_t v) { return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v); }
int32_t wrapping_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapping_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrapping_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The median of the last five values, kept sorted. Each new value replaces the highest or the
// lowest, alternating as the new values fall above or below the middle.
struct Median5 {
    std::array<int32_t, 5> v{0, 0, 0, 0, 0};
    bool high = true;

    int32_t get() const { return v[2]; }
    void add(int32_t x) {
        if (high) {
            if (x < v[2]) {
                v[4] = v[3];
                v[3] = v[2];
                if (x < v[0]) { v[2] = v[1]; v[1] = v[0]; v[0] = x; }
                else if (x < v[1]) { v[2] = v[1]; v[1] = x; }
                else v[2] = x;
            } else {
                if (x < v[3]) { v[4] = v[3]; v[3] = x; }
                else v[4] = x;
                high = false;
            }
        } else {
            if (v[2] < x) {
                v[0] = v[1];
                v[1] = v[2];
                if (v[4] < x) { v[2] = v[3]; v[3] = v[4]; v[4] = x; }
                else if (v[3] < x) { v[2] = v[3]; v[3] = x; }
                else v[2] = x;
            } else {
                if (v[1] < x) { v[0] = v[1]; v[1] = x; }
                else v[0] = x;
                high = true;
            }
        }
    }
};

// Contexts by return number r (rows: number of returns n): well-formed pairs get their own,
// the others share what is left.
constexpr uint8_t return_context[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},   {14, 0, 1, 3, 6, 10, 10, 9},   {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},     {11, 6, 7, 8, 9, 13, 13, 12},  {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14},  {8, 9, 10, 11, 12, 13, 14, 15},
};
// How far a return lies from the last of its pulse: |n - r|.
constexpr uint8_t return_level[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
    {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2}, {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0},
};

// A model made on first use (of 256 symbols): a chunk uses few of the 256 possible ones.
LazSymbolModel& model_for(std::vector<LazSymbolModel>& models, uint8_t which, LazModelUse use) {
    LazSymbolModel& m = models[which];
    if (m.symbols == 0) m = laz_symbol_model(256, use);
    return m;
}

// ---------------------------------------------------------------------------------------------
// point10, version 2: X, Y, Z, intensity, the return byte, classification, scan angle, user
// data, point source (20 bytes)
// ---------------------------------------------------------------------------------------------

struct Point10V2 {
    LazModelUse use;
    uint8_t last[20];
    uint16_t last_intensity[16] = {};
    Median5 last_x_diff[16];
    Median5 last_y_diff[16];
    int32_t last_height[8] = {};
    LazSymbolModel changed;
    LazIntegerCompressor intensity_coder, point_source_coder, dx_coder, dy_coder, z_coder;
    LazSymbolModel scan_angle[2];
    std::vector<LazSymbolModel> bit_byte, classification, user_data;

    Point10V2(const uint8_t* first, LazModelUse u)
        : use(u), changed(laz_symbol_model(64, u)), intensity_coder(laz_integer_compressor(16, 4, u)),
          point_source_coder(laz_integer_compressor(16, 1, u)), dx_coder(laz_integer_compressor(32, 2, u)),
          dy_coder(laz_integer_compressor(32, 22, u)), z_coder(laz_integer_compressor(32, 20, u)),
          scan_angle{laz_symbol_model(256, u), laz_symbol_model(256, u)}, bit_byte(256),
          classification(256), user_data(256) {
        std::memcpy(last, first, 20);
        // The decoder's intensity starts from the per-context table, not the stored record.
        last[12] = last[13] = 0;
    }

    static uint32_t dy_context(uint32_t n, uint32_t k) { return (n == 1) + (k < 20 ? (k & ~1u) : 20); }
    static uint32_t z_context(uint32_t n, uint32_t k) { return (n == 1) + (k < 18 ? (k & ~1u) : 18); }

    void decode(LazDecoder& d, uint8_t* item) {
        const uint32_t changes = laz_decode_symbol(d, changed);
        if (changes & 32) last[14] = static_cast<uint8_t>(laz_decode_symbol(d, model_for(bit_byte, last[14], use)));
        const uint32_t r = last[14] & 7, n = (last[14] >> 3) & 7;
        const uint32_t m = return_context[n][r], l = return_level[n][r];
        if (changes != 0) {
            if (changes & 16) {
                last_intensity[m] = static_cast<uint16_t>(
                    laz_decompress_int(d, intensity_coder, last_intensity[m], m < 3 ? m : 3));
            }
            store_u16(last + 12, last_intensity[m]);
            if (changes & 8)
                last[15] = static_cast<uint8_t>(laz_decode_symbol(d, model_for(classification, last[15], use)));
            if (changes & 4) {
                const uint32_t v = laz_decode_symbol(d, scan_angle[(last[14] >> 6) & 1]);
                last[16] = static_cast<uint8_t>(v + last[16]);
            }
            if (changes & 2)
                last[17] = static_cast<uint8_t>(laz_decode_symbol(d, model_for(user_data, last[17], use)));
            if (changes & 1)
                store_u16(last + 18, static_cast<uint32_t>(laz_decompress_int(
                                         d, point_source_coder, static_cast<int32_t>(load_u16(last + 18)), 0)));
        }
        int32_t diff = laz_decompress_int(d, dx_coder, last_x_diff[m].get(), n == 1);
        store_i32(last, wrapping_add(load_i32(last), diff));
        last_x_diff[m].add(diff);
        diff = laz_decompress_int(d, dy_coder, last_y_diff[m].get(), dy_context(n, dx_coder.k));
        store_i32(last + 4, wrapping_add(load_i32(last + 4), diff));
        last_y_diff[m].add(diff);
        const int32_t z = laz_decompress_int(d, z_coder, last_height[l], z_context(n, (dx_coder.k + dy_coder.k) / 2));
        store_i32(last + 8, z);
        last_height[l] = z;
        std::memcpy(item, last, 20);
    }

    void encode(LazEncoder& e, const uint8_t* item) {
        const uint32_t r = item[14] & 7, n = (item[14] >> 3) & 7;
        const uint32_t m = return_context[n][r], l = return_level[n][r];
        const uint32_t intensity = load_u16(item + 12);
        const uint32_t changes = (static_cast<uint32_t>(last[14] != item[14]) << 5) |
                                 (static_cast<uint32_t>(last_intensity[m] != intensity) << 4) |
                                 (static_cast<uint32_t>(last[15] != item[15]) << 3) |
                                 (static_cast<uint32_t>(last[16] != item[16]) << 2) |
                                 (static_cast<uint32_t>(last[17] != item[17]) << 1) |
                                 static_cast<uint32_t>(load_u16(last + 18) != load_u16(item + 18));
        laz_encode_symbol(e, changed, changes);
        if (changes & 32) laz_encode_symbol(e, model_for(bit_byte, last[14], use), item[14]);
        if (changes & 16) {
            laz_compress_int(e, intensity_coder, last_intensity[m], static_cast<int32_t>(intensity), m < 3 ? m : 3);
            last_intensity[m] = static_cast<uint16_t>(intensity);
        }
        if (changes & 8) laz_encode_symbol(e, model_for(classification, last[15], use), item[15]);
        if (changes & 4) laz_encode_symbol(e, scan_angle[(item[14] >> 6) & 1], fold(item[16] - last[16]));
        if (changes & 2) laz_encode_symbol(e, model_for(user_data, last[17], use), item[17]);
        if (changes & 1)
            laz_compress_int(e, point_source_coder, static_cast<int32_t>(load_u16(last + 18)),
                             static_cast<int32_t>(load_u16(item + 18)), 0);
        int32_t diff = wrapping_sub(load_i32(item), load_i32(last));
        laz_compress_int(e, dx_coder, last_x_diff[m].get(), diff, n == 1);
        last_x_diff[m].add(diff);
        diff = wrapping_sub(load_i32(item + 4), load_i32(last + 4));
        laz_compress_int(e, dy_coder, last_y_diff[m].get(), diff, dy_context(n, dx_coder.k));
        last_y_diff[m].add(diff);
        const int32_t z = load_i32(item + 8);
        laz_compress_int(e, z_coder, last_height[l], z, z_context(n, (dx_coder.k + dy_coder.k) / 2));
        last_height[l] = z;
        std::memcpy(last, item, 20);
    }
};

// ---------------------------------------------------------------------------------------------
// GPS time 11, version 2 (8 bytes, a double coded as its 64-bit integer): the difference from
// the last time, as a multiple of the last difference, in up to four interleaved sequences
// ---------------------------------------------------------------------------------------------

constexpr int32_t gps_multi_max = 500;
constexpr int32_t gps_multi_min = -10;
constexpr uint32_t gps_multi_unchanged = gps_multi_max - gps_multi_min + 1;  // 511
constexpr uint32_t gps_multi_full = gps_multi_max - gps_multi_min + 2;       // 512
constexpr uint32_t gps_multi_symbols = gps_multi_max - gps_multi_min + 6;    // 516

// The nearest integer to a float quotient, as x86 converts it: INT32_MIN when out of range.
int32_t round_multiplier(float f) {
    const float r = std::round(f);
    if (!(r >= -2147483648.0f && r < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(r);
}

bool fits_i32(int64_t v) { return v == static_cast<int32_t>(v); }

struct Gps11V2 {
    LazSymbolModel multi, zero_diff;
    LazIntegerCompressor ic;
    uint32_t last = 0, next = 0;
    uint64_t time[4] = {};
    int32_t diff[4] = {};
    int32_t extreme[4] = {};

    Gps11V2(const uint8_t* first, LazModelUse u)
        : multi(laz_symbol_model(gps_multi_symbols, u)), zero_diff(laz_symbol_model(6, u)),
          ic(laz_integer_compressor(32, 9, u)) {
        std::memcpy(&time[0], first, 8);
    }

    void add(int32_t d) { time[last] += static_cast<uint64_t>(static_cast<int64_t>(d)); }
    // After a run of extreme multipliers the difference itself becomes the new step.
    void extreme_step(int32_t d) {
        if (++extreme[last] > 3) {
            diff[last] = d;
            extreme[last] = 0;
        }
    }
    void decode_full(LazDecoder& d) {
        next = (next + 1) & 3;
        const uint32_t high = static_cast<uint32_t>(
            laz_decompress_int(d, ic, static_cast<int32_t>(static_cast<uint32_t>(time[last] >> 32)), 8));
        time[next] = (static_cast<uint64_t>(high) << 32) | laz_read_int(d);
        last = next;
        diff[last] = 0;
        extreme[last] = 0;
    }

    void decode(LazDecoder& d, uint8_t* item) {
        // A switch to another sequence codes the time again, against that sequence. An encoder
        // switches at most once a point (the time then lies within 32 bits of the sequence it
        // switched to), so a second switch is a stream that lies: it is marked and not followed,
        // or a hostile stream could keep the decoder switching for as long as it likes.
        for (int pass = 0;; ++pass) {
            if (pass == 2) {
                d.invalid = true;
                break;
            }
            if (diff[last] == 0) {
                const uint32_t s = laz_decode_symbol(d, zero_diff);
                if (s == 1) {
                    diff[last] = laz_decompress_int(d, ic, 0, 0);
                    add(diff[last]);
                    extreme[last] = 0;
                } else if (s == 2) {
                    decode_full(d);
                } else if (s > 2) {
                    last = (last + s - 2) & 3;
                    continue;
                }
            } else {
                const uint32_t s = laz_decode_symbol(d, multi);
                if (s == 1) {
                    add(laz_decompress_int(d, ic, diff[last], 1));
                    extreme[last] = 0;
                } else if (s < gps_multi_unchanged) {
                    int32_t t;
                    const int32_t mul = static_cast<int32_t>(s);
                    if (s == 0) {
                        t = laz_decompress_int(d, ic, 0, 7);
                        extreme_step(t);
                    } else if (mul < gps_multi_max) {
                        t = laz_decompress_int(d, ic, wrapping_mul(mul, diff[last]), mul < 10 ? 2 : 3);
                    } else if (mul == gps_multi_max) {
                        t = laz_decompress_int(d, ic, wrapping_mul(gps_multi_max, diff[last]), 4);
                        extreme_step(t);
                    } else {
                        const int32_t neg = gps_multi_max - mul;
                        if (neg > gps_multi_min) {
                            t = laz_decompress_int(d, ic, wrapping_mul(neg, diff[last]), 5);
                        } else {
                            t = laz_decompress_int(d, ic, wrapping_mul(gps_multi_min, diff[last]), 6);
                            extreme_step(t);
                        }
                    }
                    add(t);
                } else if (s == gps_multi_full) {
                    decode_full(d);
                } else if (s > gps_multi_full) {
                    last = (last + s - gps_multi_full) & 3;
                    continue;
                }
            }
            break;
        }
        std::memcpy(item, &time[last], 8);
    }

    void encode_full(LazEncoder& e, uint64_t t) {
        laz_compress_int(e, ic, static_cast<int32_t>(static_cast<uint32_t>(time[last] >> 32)),
                         static_cast<int32_t>(static_cast<uint32_t>(t >> 32)), 8);
        laz_write_int(e, static_cast<uint32_t>(t));
        next = (next + 1) & 3;
        last = next;
        diff[last] = 0;
        extreme[last] = 0;
    }
    // The other sequence (1 to 3 on from the current one) whose time lies within 32 bits of t.
    uint32_t other_sequence(uint64_t t) const {
        for (uint32_t i = 1; i < 4; ++i)
            if (fits_i32(static_cast<int64_t>(t - time[(last + i) & 3]))) return i;
        return 0;
    }

    void encode(LazEncoder& e, const uint8_t* item) {
        uint64_t t;
        std::memcpy(&t, item, 8);
        for (;;) {
            if (diff[last] == 0) {
                if (t == time[last]) {
                    laz_encode_symbol(e, zero_diff, 0);
                    return;
                }
                const int64_t step = static_cast<int64_t>(t - time[last]);
                if (fits_i32(step)) {
                    laz_encode_symbol(e, zero_diff, 1);
                    laz_compress_int(e, ic, 0, static_cast<int32_t>(step), 0);
                    diff[last] = static_cast<int32_t>(step);
                    extreme[last] = 0;
                } else if (const uint32_t i = other_sequence(t); i != 0) {
                    laz_encode_symbol(e, zero_diff, i + 2);
                    last = (last + i) & 3;
                    continue;
                } else {
                    laz_encode_symbol(e, zero_diff, 2);
                    encode_full(e, t);
                }
                time[last] = t;
                return;
            }
            if (t == time[last]) {
                laz_encode_symbol(e, multi, gps_multi_unchanged);
                return;
            }
            const int64_t step64 = static_cast<int64_t>(t - time[last]);
            if (fits_i32(step64)) {
                const int32_t step = static_cast<int32_t>(step64);
                const int32_t mul = round_multiplier(static_cast<float>(step) / static_cast<float>(diff[last]));
                if (mul == 1) {
                    laz_encode_symbol(e, multi, 1);
                    laz_compress_int(e, ic, diff[last], step, 1);
                    extreme[last] = 0;
                } else if (mul > 0) {
                    if (mul < gps_multi_max) {
                        laz_encode_symbol(e, multi, static_cast<uint32_t>(mul));
                        laz_compress_int(e, ic, wrapping_mul(mul, diff[last]), step, mul < 10 ? 2 : 3);
                    } else {
                        laz_encode_symbol(e, multi, gps_multi_max);
                        laz_compress_int(e, ic, wrapping_mul(gps_multi_max, diff[last]), step, 4);
                        extreme_step(step);
                    }
                } else if (mul < 0) {
                    if (mul > gps_multi_min) {
                        laz_encode_symbol(e, multi, static_cast<uint32_t>(gps_multi_max - mul));
                        laz_compress_int(e, ic, wrapping_mul(mul, diff[last]), step, 5);
                    } else {
                        laz_encode_symbol(e, multi, static_cast<uint32_t>(gps_multi_max - gps_multi_min));
                        laz_compress_int(e, ic, wrapping_mul(gps_multi_min, diff[last]), step, 6);
                        extreme_step(step);
                    }
                } else {
                    laz_encode_symbol(e, multi, 0);
                    laz_compress_int(e, ic, 0, step, 7);
                    extreme_step(step);
                }
            } else if (const uint32_t i = other_sequence(t); i != 0) {
                laz_encode_symbol(e, multi, gps_multi_full + i);
                last = (last + i) & 3;
                continue;
            } else {
                laz_encode_symbol(e, multi, gps_multi_full);
                encode_full(e, t);
            }
            time[last] = t;
            return;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// RGB 12, version 2 (6 bytes: red, green, blue, 16 bits each): each byte's change from the last,
// green and blue predicted from red's change
// ---------------------------------------------------------------------------------------------

struct Rgb12V2 {
    LazSymbolModel used;
    LazSymbolModel diff[6];
    uint16_t last[3];

    Rgb12V2(const uint8_t* first, LazModelUse u)
        : used(laz_symbol_model(128, u)),
          diff{laz_symbol_model(256, u), laz_symbol_model(256, u), laz_symbol_model(256, u),
               laz_symbol_model(256, u), laz_symbol_model(256, u), laz_symbol_model(256, u)} {
        for (int i = 0; i < 3; ++i) last[i] = static_cast<uint16_t>(load_u16(first + 2 * i));
    }

    void decode(LazDecoder& d, uint8_t* item) {
        const uint32_t s = laz_decode_symbol(d, used);
        uint32_t c[3];
        uint32_t lo = last[0] & 0xFF, hi = last[0] >> 8;
        if (s & 1) lo = fold(static_cast<int32_t>(laz_decode_symbol(d, diff[0]) + lo));
        if (s & 2) hi = fold(static_cast<int32_t>(laz_decode_symbol(d, diff[1]) + hi));
        c[0] = lo | (hi << 8);
        if (s & 64) {
            int32_t dl = static_cast<int32_t>(lo) - (last[0] & 0xFF);
            uint32_t g = last[1] & 0xFF, b = last[2] & 0xFF;
            if (s & 4)
                g = fold(static_cast<int32_t>(laz_decode_symbol(d, diff[2])) + clamp_byte(dl + (last[1] & 0xFF)));
            if (s & 16) {
                dl = (dl + (static_cast<int32_t>(g) - (last[1] & 0xFF))) / 2;
                b = fold(static_cast<int32_t>(laz_decode_symbol(d, diff[4])) + clamp_byte(dl + (last[2] & 0xFF)));
            }
            int32_t dh = static_cast<int32_t>(hi) - (last[0] >> 8);
            uint32_t gh = last[1] >> 8, bh = last[2] >> 8;
            if (s & 8)
                gh = fold(static_cast<int32_t>(laz_decode_symbol(d, diff[3])) + clamp_byte(dh + (last[1] >> 8)));
            if (s & 32) {
                dh = (dh + (static_cast<int32_t>(gh) - (last[1] >> 8))) / 2;
                bh = fold(static_cast<int32_t>(laz_decode_symbol(d, diff[5])) + clamp_byte(dh + (last[2] >> 8)));
            }
            c[1] = g | (gh << 8);
            c[2] = b | (bh << 8);
        } else {
            c[1] = c[2] = c[0];
        }
        for (int i = 0; i < 3; ++i) {
            last[i] = static_cast<uint16_t>(c[i]);
            store_u16(item + 2 * i, c[i]);
        }
    }

    void encode(LazEncoder& e, const uint8_t* item) {
        uint32_t c[3];
        for (int i = 0; i < 3; ++i) c[i] = load_u16(item + 2 * i);
        uint32_t s = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            s |= static_cast<uint32_t>((last[i] & 0xFF) != (c[i] & 0xFF)) << (2 * i);
            s |= static_cast<uint32_t>((last[i] & 0xFF00) != (c[i] & 0xFF00)) << (2 * i + 1);
        }
        s |= static_cast<uint32_t>(c[0] != c[1] || c[0] != c[2]) << 6;
        laz_encode_symbol(e, used, s);
        int32_t dl = static_cast<int32_t>(c[0] & 0xFF) - (last[0] & 0xFF);
        int32_t dh = static_cast<int32_t>(c[0] >> 8) - (last[0] >> 8);
        if (s & 1) laz_encode_symbol(e, diff[0], fold(dl));
        if (s & 2) laz_encode_symbol(e, diff[1], fold(dh));
        if (s & 64) {
            if (s & 4)
                laz_encode_symbol(e, diff[2],
                                  fold(static_cast<int32_t>(c[1] & 0xFF) - clamp_byte(dl + (last[1] & 0xFF))));
            if (s & 16) {
                dl = (dl + static_cast<int32_t>(c[1] & 0xFF) - (last[1] & 0xFF)) / 2;
                laz_encode_symbol(e, diff[4],
                                  fold(static_cast<int32_t>(c[2] & 0xFF) - clamp_byte(dl + (last[2] & 0xFF))));
            }
            if (s & 8)
                laz_encode_symbol(e, diff[3], fold(static_cast<int32_t>(c[1] >> 8) - clamp_byte(dh + (last[1] >> 8))));
            if (s & 32) {
                dh = (dh + static_cast<int32_t>(c[1] >> 8) - (last[1] >> 8)) / 2;
                laz_encode_symbol(e, diff[5], fold(static_cast<int32_t>(c[2] >> 8) - clamp_byte(dh + (last[2] >> 8))));
            }
        }
        for (int i = 0; i < 3; ++i) last[i] = static_cast<uint16_t>(c[i]);
    }
};

// ---------------------------------------------------------------------------------------------
// Bytes, version 2 (extra bytes, any number): each byte's change from the last, a model each
// ---------------------------------------------------------------------------------------------

struct BytesV2 {
    std::vector<LazSymbolModel> models;
    std::vector<uint8_t> last;

    BytesV2(const uint8_t* first, size_t size, LazModelUse u) : last(first, first + size) {
        models.reserve(size);
        for (size_t i = 0; i < size; ++i) models.push_back(laz_symbol_model(256, u));
    }

    void decode(LazDecoder& d, uint8_t* item) {
        for (size_t i = 0; i < last.size(); ++i)
            last[i] = static_cast<uint8_t>(last[i] + laz_decode_symbol(d, models[i]));
        std::memcpy(item, last.data(), last.size());
    }
    void encode(LazEncoder& e, const uint8_t* item) {
        for (size_t i = 0; i < last.size(); ++i) laz_encode_symbol(e, models[i], fold(item[i] - last[i]));
        std::memcpy(last.data(), item, last.size());
    }
};

// ---------------------------------------------------------------------------------------------
// Version 1 of the same items (LASzip 1.x): simpler contexts, the same layouts
// ---------------------------------------------------------------------------------------------

int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// point10, version 1: X, Y and Z first, predicted from the median of the last three steps;
// then which other fields changed, each coded against its last value.
struct Point10V1 {
    LazModelUse use;
    uint8_t last[20];
    int32_t last_x_diff[3] = {}, last_y_diff[3] = {};
    uint32_t next_diff = 0;
    LazIntegerCompressor dx_coder, dy_coder, z_coder, intensity_coder, scan_angle_coder, point_source_coder;
    LazSymbolModel changed;
    std::vector<LazSymbolModel> bit_byte, classification, user_data;

    Point10V1(const uint8_t* first, LazModelUse u)
        : use(u), dx_coder(laz_integer_compressor(32, 1, u)), dy_coder(laz_integer_compressor(32, 20, u)),
          z_coder(laz_integer_compressor(32, 20, u)), intensity_coder(laz_integer_compressor(16, 1, u)),
          scan_angle_coder(laz_integer_compressor(8, 2, u)), point_source_coder(laz_integer_compressor(16, 1, u)),
          changed(laz_symbol_model(64, u)), bit_byte(256), classification(256), user_data(256) {
        std::memcpy(last, first, 20);
    }

    void remember(int32_t dx, int32_t dy) {
        last_x_diff[next_diff] = dx;
        last_y_diff[next_diff] = dy;
        next_diff = next_diff == 2 ? 0 : next_diff + 1;
    }

    void decode(LazDecoder& d, uint8_t* item) {
        const int32_t dx = laz_decompress_int(d, dx_coder, median3(last_x_diff[0], last_x_diff[1], last_x_diff[2]), 0);
        store_i32(last, wrapping_add(load_i32(last), dx));
        uint32_t k = dx_coder.k;
        const int32_t dy = laz_decompress_int(d, dy_coder, median3(last_y_diff[0], last_y_diff[1], last_y_diff[2]),
                                              std::min(k, 19u));
        store_i32(last + 4, wrapping_add(load_i32(last + 4), dy));
        k = (k + dy_coder.k) / 2;
        store_i32(last + 8, laz_decompress_int(d, z_coder, load_i32(last + 8), std::min(k, 19u)));
        const uint32_t changes = laz_decode_symbol(d, changed);
        if (changes & 32)
            store_u16(last + 12, static_cast<uint32_t>(laz_decompress_int(d, intensity_coder, u16_at(last + 12), 0)));
        if (changes & 16) last[14] = static_cast<uint8_t>(laz_decode_symbol(d, model_for(bit_byte, last[14], use)));
        if (changes & 8)
            last[15] = static_cast<uint8_t>(laz_decode_symbol(d, model_for(classification, last[15], use)));
        if (changes & 4) last[16] = static_cast<uint8_t>(laz_decompress_int(d, scan_angle_coder, last[16], k < 3));
        if (changes & 2) last[17] = static_cast<uint8_t>(laz_decode_symbol(d, model_for(user_data, last[17], use)));
        if (changes & 1)
            store_u16(last + 18, static_cast<uint32_t>(laz_decompress_int(d, point_source_coder, u16_at(last + 18), 0)));
        remember(dx, dy);
        std::memcpy(item, last, 20);
    }

    void encode(LazEncoder& e, const uint8_t* item) {
        const int32_t dx = wrapping_sub(load_i32(item), load_i32(last));
        const int32_t dy = wrapping_sub(load_i32(item + 4), load_i32(last + 4));
        laz_compress_int(e, dx_coder, median3(last_x_diff[0], last_x_diff[1], last_x_diff[2]), dx, 0);
        uint32_t k = dx_coder.k;
        laz_compress_int(e, dy_coder, median3(last_y_diff[0], last_y_diff[1], last_y_diff[2]), dy, std::min(k, 19u));
        k = (k + dy_coder.k) / 2;
        laz_compress_int(e, z_coder, load_i32(last + 8), load_i32(item + 8), std::min(k, 19u));
        const uint32_t changes = (static_cast<uint32_t>(load_u16(last + 12) != load_u16(item + 12)) << 5) |
                                 (static_cast<uint32_t>(last[14] != item[14]) << 4) |
                                 (static_cast<uint32_t>(last[15] != item[15]) << 3) |
                                 (static_cast<uint32_t>(last[16] != item[16]) << 2) |
                                 (static_cast<uint32_t>(last[17] != item[17]) << 1) |
                                 static_cast<uint32_t>(load_u16(last + 18) != load_u16(item + 18));
        laz_encode_symbol(e, changed, changes);
        if (changes & 32)
            laz_compress_int(e, intensity_coder, u16_at(last + 12), u16_at(item + 12), 0);
        if (changes & 16) laz_encode_symbol(e, model_for(bit_byte, last[14], use), item[14]);
        if (changes & 8) laz_encode_symbol(e, model_for(classification, last[15], use), item[15]);
        if (changes & 4) laz_compress_int(e, scan_angle_coder, last[16], item[16], k < 3);
        if (changes & 2) laz_encode_symbol(e, model_for(user_data, last[17], use), item[17]);
        if (changes & 1)
            laz_compress_int(e, point_source_coder, u16_at(last + 18), u16_at(item + 18), 0);
        remember(dx, dy);
        std::memcpy(last, item, 20);
    }
};

// GPS time 11, version 1: one sequence; the difference as a multiple (0 to 509) of the last.
constexpr uint32_t gps1_symbols = 512;
constexpr uint32_t gps1_extreme = gps1_symbols - 3;    // 509
constexpr uint32_t gps1_full = gps1_symbols - 2;       // 510: the whole time follows
constexpr uint32_t gps1_unchanged = gps1_symbols - 1;  // 511

// A float truncated to an integer as x86 converts it: INT32_MIN when out of range.
int32_t truncate_x86(float f) {
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(f);
}

struct Gps11V1 {
    LazSymbolModel multi, zero_diff;
    LazIntegerCompressor ic;
    uint64_t time;
    int32_t diff = 0;
    int32_t extreme = 0;

    Gps11V1(const uint8_t* first, LazModelUse u)
        : multi(laz_symbol_model(gps1_symbols, u)), zero_diff(laz_symbol_model(3, u)),
          ic(laz_integer_compressor(32, 6, u)) {
        std::memcpy(&time, first, 8);
    }

    void extreme_step(int32_t d) {
        if (++extreme > 3) {
            diff = d;
            extreme = 0;
        }
    }
    void add(int32_t d) { time += static_cast<uint64_t>(static_cast<int64_t>(d)); }

    void decode(LazDecoder& d, uint8_t* item) {
        if (diff == 0) {
            const uint32_t s = laz_decode_symbol(d, zero_diff);
            if (s == 1) {
                diff = laz_decompress_int(d, ic, 0, 0);
                add(diff);
            } else if (s == 2) {
                time = laz_read_int64(d);
            }
        } else {
            const uint32_t s = laz_decode_symbol(d, multi);
            if (s < gps1_full) {
                const int32_t mul = static_cast<int32_t>(s);
                int32_t t;
                if (s == 1) {
                    t = laz_decompress_int(d, ic, diff, 1);
                    diff = t;
                    extreme = 0;
                } else if (s == 0) {
                    t = laz_decompress_int(d, ic, diff / 4, 2);
                    extreme_step(t);
                } else {
                    t = laz_decompress_int(d, ic, wrapping_mul(mul, diff), s < 10 ? 3 : s < 50 ? 4 : 5);
                    if (s == gps1_extreme) extreme_step(t);
                }
                add(t);
            } else if (s == gps1_full) {
                time = laz_read_int64(d);
            }
        }
        std::memcpy(item, &time, 8);
    }

    void encode(LazEncoder& e, const uint8_t* item) {
        uint64_t t;
        std::memcpy(&t, item, 8);
        const int64_t step64 = static_cast<int64_t>(t - time);
        if (diff == 0) {
            if (t == time) {
                laz_encode_symbol(e, zero_diff, 0);
                return;
            }
            if (fits_i32(step64)) {
                laz_encode_symbol(e, zero_diff, 1);
                laz_compress_int(e, ic, 0, static_cast<int32_t>(step64), 0);
                diff = static_cast<int32_t>(step64);
            } else {
                laz_encode_symbol(e, zero_diff, 2);
                laz_write_int64(e, t);
            }
            time = t;
            return;
        }
        if (t == time) {
            laz_encode_symbol(e, multi, gps1_unchanged);
            return;
        }
        if (fits_i32(step64)) {
            const int32_t step = static_cast<int32_t>(step64);
            int32_t mul = truncate_x86(static_cast<float>(step) / static_cast<float>(diff) + 0.5f);
            mul = std::clamp(mul, 0, static_cast<int32_t>(gps1_extreme));
            laz_encode_symbol(e, multi, static_cast<uint32_t>(mul));
            if (mul == 1) {
                laz_compress_int(e, ic, diff, step, 1);
                diff = step;
                extreme = 0;
            } else if (mul == 0) {
                laz_compress_int(e, ic, diff / 4, step, 2);
                extreme_step(step);
            } else {
                laz_compress_int(e, ic, wrapping_mul(mul, diff), step, mul < 10 ? 3 : mul < 50 ? 4 : 5);
                if (mul == static_cast<int32_t>(gps1_extreme)) extreme_step(step);
            }
        } else {
            laz_encode_symbol(e, multi, gps1_full);
            laz_write_int64(e, t);
        }
        time = t;
    }
};

// RGB 12, version 1: which bytes changed, each through an 8-bit compressor of its own context.
struct Rgb12V1 {
    LazSymbolModel used;
    LazIntegerCompressor ic;
    uint8_t last[6];

    Rgb12V1(const uint8_t* first, LazModelUse u) : used(laz_symbol_model(64, u)), ic(laz_integer_compressor(8, 6, u)) {
        std::memcpy(last, first, 6);
    }
    void decode(LazDecoder& d, uint8_t* item) {
        const uint32_t s = laz_decode_symbol(d, used);
        for (uint32_t i = 0; i < 6; ++i)
            if (s & (1u << i)) last[i] = static_cast<uint8_t>(laz_decompress_int(d, ic, last[i], i));
        std::memcpy(item, last, 6);
    }
    void encode(LazEncoder& e, const uint8_t* item) {
        uint32_t s = 0;
        for (uint32_t i = 0; i < 6; ++i) s |= static_cast<uint32_t>(last[i] != item[i]) << i;
        laz_encode_symbol(e, used, s);
        for (uint32_t i = 0; i < 6; ++i)
            if (s & (1u << i)) laz_compress_int(e, ic, last[i], item[i], i);
        std::memcpy(last, item, 6);
    }
};

// Bytes, version 1: each byte through an 8-bit compressor, a context a byte.
struct BytesV1 {
    LazIntegerCompressor ic;
    std::vector<uint8_t> last;

    BytesV1(const uint8_t* first, size_t size, LazModelUse u)
        : ic(laz_integer_compressor(8, static_cast<uint32_t>(size), u)), last(first, first + size) {}
    void decode(LazDecoder& d, uint8_t* item) {
        for (size_t i = 0; i < last.size(); ++i)
            last[i] = static_cast<uint8_t>(laz_decompress_int(d, ic, last[i], static_cast<uint32_t>(i)));
        std::memcpy(item, last.data(), last.size());
    }
    void encode(LazEncoder& e, const uint8_t* item) {
        for (size_t i = 0; i < last.size(); ++i) laz_compress_int(e, ic, last[i], item[i], static_cast<uint32_t>(i));
        std::memcpy(last.data(), item, last.size());
    }
};

// ---------------------------------------------------------------------------------------------
// The chunk: the items in order over one coder
// ---------------------------------------------------------------------------------------------

using ItemCodec = std::variant<Point10V2, Gps11V2, Rgb12V2, BytesV2, Point10V1, Gps11V1, Rgb12V1, BytesV1>;

ItemCodec make_item(const LazItem& item, const uint8_t* first, LazModelUse use) {
    const bool v1 = item.version == 1;
    switch (item.type) {
    case laz_item_point10: return v1 ? ItemCodec(Point10V1(first, use)) : ItemCodec(Point10V2(first, use));
    case laz_item_gpstime11: return v1 ? ItemCodec(Gps11V1(first, use)) : ItemCodec(Gps11V2(first, use));
    case laz_item_rgb12: return v1 ? ItemCodec(Rgb12V1(first, use)) : ItemCodec(Rgb12V2(first, use));
    default: return v1 ? ItemCodec(BytesV1(first, item.size, use)) : ItemCodec(BytesV2(first, item.size, use));
    }
}

struct Pointwise {
    std::vector<LazItem> items;
    size_t record_length = 0;
    std::vector<ItemCodec> codecs;

    explicit Pointwise(const LazInfo& info) : items(info.items) {
        for (const LazItem& i : items) record_length += i.size;
    }
    void start_items(const uint8_t* first, LazModelUse use) {
        codecs.clear();
        size_t at = 0;
        for (const LazItem& i : items) {
            codecs.push_back(make_item(i, first + at, use));
            at += i.size;
        }
    }
};

struct PointwiseDecoder final : LazChunkDecoder, Pointwise {
    LazDecoder coder;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool first_pending = false;

    using Pointwise::Pointwise;

    bool start(const uint8_t* bytes, size_t n, uint64_t) override {
        if (n < record_length) return false;
        data = bytes;
        size = n;
        first_pending = true;
        return true;
    }

    void decode(uint8_t* out, size_t count) override {
        if (count == 0) return;
        if (first_pending) {
            std::memcpy(out, data, record_length);
            start_items(data, LazModelUse::decode);
            laz_decoder_start(coder, data + record_length, size - record_length);
            first_pending = false;
            out += record_length;
            --count;
        }
        for (; count > 0; --count, out += record_length) {
            uint8_t* at = out;
            for (size_t i = 0; i < codecs.size(); at += items[i].size, ++i)
                std::visit([&](auto& item) { item.decode(coder, at); }, codecs[i]);
        }
    }

    bool overran() const override { return coder.overrun != 0; }

    bool finished_exactly() const override {
        return !first_pending && coder.overrun == 0 && coder.next == coder.end && !coder.invalid;
    }
};

struct PointwiseEncoder final : LazChunkEncoder, Pointwise {
    LazEncoder coder;
    std::vector<uint8_t> first;

    using Pointwise::Pointwise;

    void encode(const uint8_t* records, size_t count) override {
        if (count == 0) return;
        if (first.empty()) {
            first.assign(records, records + record_length);
            start_items(records, LazModelUse::encode);
            laz_encoder_start(coder);
            records += record_length;
            --count;
        }
        for (; count > 0; --count, records += record_length) {
            const uint8_t* at = records;
            for (size_t i = 0; i < codecs.size(); at += items[i].size, ++i)
                std::visit([&](auto& item) { item.encode(coder, at); }, codecs[i]);
        }
    }

    void finish(std::vector<uint8_t>& chunk) override {
        if (first.empty()) return;
        laz_encoder_finish(coder);
        chunk.insert(chunk.end(), first.begin(), first.end());
        chunk.insert(chunk.end(), coder.out.begin(), coder.out.end());
        first.clear();
    }
};

}  // namespace

std::unique_ptr<LazChunkDecoder> laz_pointwise_decoder(const LazInfo& info) {
    return std::make_unique<PointwiseDecoder>(info);
}

std::unique_ptr<LazChunkEncoder> laz_pointwise_encoder(const LazInfo& info) {
    return std::make_unique<PointwiseEncoder>(info);
}
