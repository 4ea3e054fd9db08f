// The LAZ entropy coder: the format's reference streams, streams worked out by hand for the
// smallest inputs (the final bytes, a carry), the models' schedules, and long mixed sequences of
// every kind of call encoded and decoded back; the GPS time coder at its edges. That whole files
// match other writers bit for bit is shown by the real files in the reader's tests.
#include "laz/coder.h"
#include "laz/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using Stream = std::vector<uint8_t>;

Stream encoded(const std::function<void(LazRangeEncoder&)>& write) {
    LazRangeEncoder e;
    laz_start(e);
    write(e);
    laz_finish(e);
    return e.bytes;
}

// One value for the residual coder's vectors: (prediction, value, context).
struct Residual {
    int32_t prediction, real;
    uint32_t context;
};

// The streams the format's reference coder writes for these inputs, every model fresh.
TEST(LazCoder, ReferenceStreams) {
    auto symbols = [](uint32_t n, std::vector<uint32_t> values) {
        return [n, values](LazRangeEncoder& e) {
            LazAlphabetModel m = laz_alphabet(n, false);
            for (uint32_t v : values) laz_encode(e, m, v);
        };
    };
    auto residuals = [](uint32_t bits, uint32_t contexts, std::vector<Residual> values) {
        return [=](LazRangeEncoder& e) {
            LazResidualCoder c = laz_residual_coder(bits, contexts, false);
            for (const Residual& r : values) laz_encode(e, c, r.prediction, r.real, r.context);
        };
    };
    struct Case {
        const char* what;
        std::function<void(LazRangeEncoder&)> write;
        Stream expected;
        // How to read it back: the same calls, decoding, and what they must give.
        std::function<std::vector<int64_t>(LazRangeDecoder&)> read;
        std::vector<int64_t> values;
    };
    auto read_symbols = [](uint32_t n, size_t count) {
        return [n, count](LazRangeDecoder& d) {
            LazAlphabetModel m = laz_alphabet(n, true);
            std::vector<int64_t> v;
            for (size_t i = 0; i < count; ++i) v.push_back(laz_decode(d, m));
            return v;
        };
    };
    auto read_residuals = [](uint32_t bits, uint32_t contexts, std::vector<Residual> values) {
        return [=](LazRangeDecoder& d) {
            LazResidualCoder c = laz_residual_coder(bits, contexts, true);
            std::vector<int64_t> v;
            for (const Residual& r : values) v.push_back(laz_decode(d, c, r.prediction, r.context));
            return v;
        };
    };
    auto reals = [](std::vector<Residual> values, uint32_t bits) {
        std::vector<int64_t> v;
        for (const Residual& r : values)
            v.push_back(bits == 32 ? int64_t{r.real} : int64_t{static_cast<uint32_t>(r.real) & ((1u << bits) - 1)});
        return v;
    };
    const std::vector<Residual> i1 = {{0, 0, 0}, {0, 1, 0}, {100, 90, 0}, {1000, 3000, 0}, {65535, 0, 0}, {0, 65535, 0}};
    const std::vector<Residual> i2 = {
        {0, 12345, 1}, {12345, -7, 0}, {INT32_MIN, INT32_MAX, 1}, {0, INT32_MIN, 0}, {5, 5, 1}};
    const std::vector<Residual> i3 = {{0, 50000, 0}, {0, 123456, 1}, {50000, 1065, 0}, {123456, 4321, 1}};
    const std::vector<Residual> i4 = {{10, 250, 0}, {250, 10, 0}, {3, 4, 0}};
    const std::vector<uint32_t> bits10 = {0, 1, 1, 0, 0, 0, 1, 0, 0, 0};
    const std::vector<uint32_t> a2 = {0, 1, 2, 3, 3, 3, 2, 1, 0, 0, 0, 0};
    const std::vector<uint32_t> a3 = {0, 255, 128, 7, 7, 7};
    const Case cases[] = {
        {"A1 bit model",
         [&](LazRangeEncoder& e) {
             LazBinaryModel m;
             for (uint32_t b : bits10) laz_encode(e, m, b);
         },
         {0x62, 0x00, 0x00, 0x00, 0x00},
         [](LazRangeDecoder& d) {
             LazBinaryModel m;
             std::vector<int64_t> v;
             for (int i = 0; i < 10; ++i) v.push_back(laz_decode(d, m));
             return v;
         },
         std::vector<int64_t>(bits10.begin(), bits10.end())},
        {"A2 4 symbols", symbols(4, a2), {0x1B, 0xF4, 0xA8, 0x61, 0x00, 0x00, 0x00}, read_symbols(4, a2.size()),
         std::vector<int64_t>(a2.begin(), a2.end())},
        {"A3 256 symbols", symbols(256, a3), {0x00, 0xFF, 0x7F, 0x87, 0x47, 0x03, 0x7D, 0x00, 0x00, 0x00},
         read_symbols(256, a3.size()), std::vector<int64_t>(a3.begin(), a3.end())},
        {"A4 plain bits",
         [](LazRangeEncoder& e) {
             laz_encode_bits(e, 3, 5);
             laz_encode_bits(e, 16, 0xBEEF);
             laz_encode_bits(e, 20, 0xABCDE);
             laz_encode_bits(e, 32, 0xDEADBEEF);
             laz_encode_u64(e, 0x0123456789ABCDEFull);
         },
         {0xB7, 0xDD, 0x38, 0xA7, 0x18, 0x9E, 0x80, 0xCD, 0x7C, 0xEE, 0x11, 0x23, 0xCC, 0xDF, 0x88, 0x9B, 0x45, 0x5D,
          0x00, 0x00},
         [](LazRangeDecoder& d) {
             std::vector<int64_t> v = {laz_decode_bits(d, 3), laz_decode_bits(d, 16), laz_decode_bits(d, 20),
                                       laz_decode_bits(d, 32)};
             v.push_back(static_cast<int64_t>(laz_decode_u64(d)));
             return v;
         },
         {5, 0xBEEF, 0xABCDE, 0xDEADBEEF, 0x0123456789ABCDEF}},
        {"A5 nothing", [](LazRangeEncoder&) {}, {0x01, 0x00, 0x00, 0x00}, [](LazRangeDecoder&) { return std::vector<int64_t>{}; },
         {}},
        {"I1 16 bits", residuals(16, 1, i1), {0x00, 0x47, 0x29, 0x43, 0x85, 0xF0, 0x00, 0x00, 0x00},
         read_residuals(16, 1, i1), reals(i1, 16)},
        {"I2 32 bits", residuals(32, 2, i2), {0x72, 0x71, 0xC0, 0x67, 0x68, 0x78, 0x15, 0xC0, 0x00, 0x00},
         read_residuals(32, 2, i2), reals(i2, 32)},
        {"I3 chunk table", residuals(32, 2, i3),
         {0x82, 0x08, 0x8F, 0x5E, 0xF9, 0xC1, 0x1B, 0x8E, 0x88, 0xFA, 0x7D, 0x00, 0x00, 0x00}, read_residuals(32, 2, i3),
         reals(i3, 32)},
        {"I4 8 bits", residuals(8, 1, i4), {0x9C, 0x09, 0xD9, 0x00, 0x00, 0x00}, read_residuals(8, 1, i4), reals(i4, 8)},
    };
    for (const Case& c : cases) {
        const Stream got = encoded(c.write);
        EXPECT_EQ(got, c.expected) << c.what;
        LazRangeDecoder d;
        laz_open(d, c.expected.data(), c.expected.size());
        EXPECT_EQ(c.read(d), c.values) << c.what;
        EXPECT_TRUE(laz_used_exactly(d)) << c.what;
    }
}

// Finishing at full width adds 2^24 to the base and sends its top byte, then three zeros.
// A raw byte 0xAB takes the base to 0xAAFFFF55 and sends 0xAA; finishing then carries into it.
// A first bit 0 under an even model keeps the base at 0, a bit 1 moves it to 0x7FFFF000.
TEST(LazCoder, HandWorkedStreams) {
    struct Case {
        const char* what;
        void (*write)(LazRangeEncoder&);
        Stream expected;
    };
    const Case cases[] = {
        {"nothing", [](LazRangeEncoder&) {}, {0x01, 0x00, 0x00, 0x00}},
        {"raw byte 0xAB, carry at the end", [](LazRangeEncoder& e) { laz_encode_bits(e, 8, 0xAB); },
         {0xAB, 0x00, 0x00, 0x00, 0x00}},
        {"bit 0", [](LazRangeEncoder& e) { LazBinaryModel m; laz_encode(e, m, 0); }, {0x01, 0x00, 0x00, 0x00}},
        {"bit 1", [](LazRangeEncoder& e) { LazBinaryModel m; laz_encode(e, m, 1); }, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.write), c.expected) << c.what;
}

// The bit model's probability of 0 after runs of zeros: updates after 4, 5, 6, 7 ... bits.
TEST(LazCoder, BitModelSchedule) {
    LazBinaryModel m;
    struct Step { uint32_t until_update, p_zero; };
    // After 4 zeros: 5 of 6 counted zeros -> 5 * (2^31 / 6) >> 18 = 6826.
    // After 5 more: 10 of 11 -> 10 * (2^31 / 11) >> 18 = 7447.
    const Step expected[] = {{5, 6826}, {6, 7447}};
    LazRangeEncoder e;
    laz_start(e);
    for (const Step& s : expected) {
        const uint32_t n = m.until_update;
        for (uint32_t i = 0; i < n; ++i) laz_encode(e, m, 0);
        EXPECT_EQ(m.until_update, s.until_update);
        EXPECT_EQ(m.p_zero, s.p_zero);
    }
}

// A symbol model of 4 symbols: 0, 8192, 16384, 24576 of 2^15 at the start; the first update
// (after (4 + 6) / 2 = 5 symbols) counts them.
TEST(LazCoder, SymbolModelDistribution) {
    auto distribution = [](const LazAlphabetModel& m) {
        std::vector<uint32_t> starts;
        for (uint32_t s = 0; s < m.symbols; ++s) starts.push_back(m.cells[s].start);
        return starts;
    };
    for (bool decoding : {false, true}) {
        LazAlphabetModel m = laz_alphabet(4, decoding);
        EXPECT_EQ(distribution(m), (std::vector<uint32_t>{0, 8192, 16384, 24576}));
        EXPECT_EQ(m.until_update, 5u);
        LazRangeEncoder e;
        laz_start(e);
        for (int i = 0; i < 5; ++i) laz_encode(e, m, 3);
        // counts 1, 1, 1, 6 of 9: 2^31 / 9 = 238609294; sums 0, 1, 2, 3 -> >> 16.
        EXPECT_EQ(distribution(m), (std::vector<uint32_t>{0, 3640, 7281, 10922}));
        EXPECT_EQ(m.until_update, 6u);
    }
    // The decoding model's finder: about two slices a symbol, at most 1024 (and an entry its
    // update works in); none for encoding.
    struct Case { uint32_t symbols; bool decoding; size_t slices; };
    for (const Case& c : {Case{17, true, 64}, Case{17, false, 0}, Case{2, true, 4}, Case{256, true, 512},
                          Case{2048, true, 1024}}) {
        const LazAlphabetModel m = laz_alphabet(c.symbols, c.decoding);
        EXPECT_EQ(m.finder.size(), c.slices == 0 ? 0 : c.slices + 1) << c.symbols << " " << c.decoding;
    }
}

// Each slice of the finder gives the last symbol starting at or before the slice's start, as
// the distribution moves from even to skewed, until the last symbols start past the last
// slice's start.
TEST(LazCoder, SymbolFinderSlices) {
    for (uint32_t symbols : {2u, 17u, 256u, 2048u}) {
        LazAlphabetModel m = laz_alphabet(symbols, true);
        LazRangeDecoder d;
        const std::vector<uint8_t> zeros(64);
        for (int round = 0; round < 40; ++round) {
            const uint32_t slice = 1u << m.finder_shift;
            for (size_t j = 0; j + 1 < m.finder.size(); ++j) {
                uint32_t last = 0;
                for (uint32_t s = 0; s < symbols; ++s)
                    if (m.cells[s].start <= j * slice) last = s;
                ASSERT_EQ(m.finder[j], last) << symbols << " symbols, round " << round << ", slice " << j;
            }
            // A stream of zeros decodes symbol 0 again and again: its share grows, the others'
            // shrink to a unit each; the counts are halved as they pass 2^15.
            laz_open(d, zeros.data(), zeros.size());
            for (uint32_t i = 0; i < m.period; ++i) laz_decode(d, m);
        }
        // The distribution the slices were checked against last: symbol 0 holds nearly all of
        // it, and the last symbols start past the last slice's start.
        EXPECT_GT(m.cells[symbols - 1].start, 32768 - (1u << m.finder_shift)) << symbols;
    }
}

// The residual coder's shape and its wrapping of residuals into the values' width.
TEST(LazCoder, ResidualCoderWidths) {
    struct Case { uint32_t bits; int32_t residual, wrapped; };
    const Case cases[] = {
        {16, -32768, -32768}, {16, 32767, 32767}, {16, 32768, -32768}, {16, -32769, 32767}, {16, -65535, 1},
        {16, 65535, -1},      {8, 128, -128},     {8, -129, 127},      {8, 240, -16},       {32, INT32_MIN, INT32_MIN},
        {32, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(laz_wrap_residual(c.residual, c.bits), c.wrapped) << c.bits << " " << c.residual;
    for (uint32_t bits : {8u, 16u, 32u}) {
        const LazResidualCoder ic = laz_residual_coder(bits, 3, true);
        ASSERT_EQ(ic.classes.size(), 3u);
        EXPECT_EQ(ic.classes[2].symbols, bits + 1);
        ASSERT_EQ(ic.places.size(), bits);
        for (uint32_t k = 1; k <= bits; ++k) EXPECT_EQ(ic.places[k - 1].symbols, 1u << std::min(k, 8u)) << bits << " " << k;
    }
}

// The residual's class k, which items use as a context.
TEST(LazCoder, ResidualClass) {
    struct Case { int32_t pred, real; uint32_t k; };
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 0}, {0, -1, 1}, {0, 2, 1}, {0, 3, 2}, {0, -2, 2}, {0, -3, 2},
        {0, 4, 2}, {0, 5, 3}, {100, 0, 7}, {0, 1 << 20, 20}, {0, (1 << 20) + 1, 21},
        {INT32_MAX, INT32_MIN, 0}, {0, INT32_MIN, 32}, {0, INT32_MAX, 31},
    };
    for (const Case& c : cases) {
        LazResidualCoder enc = laz_residual_coder(32, 1, false);
        LazRangeEncoder e;
        laz_start(e);
        laz_encode(e, enc, c.pred, c.real, 0);
        EXPECT_EQ(enc.last_class, c.k) << c.pred << " -> " << c.real;
        laz_finish(e);
        LazResidualCoder dec = laz_residual_coder(32, 1, true);
        LazRangeDecoder d;
        laz_open(d, e.bytes.data(), e.bytes.size());
        EXPECT_EQ(laz_decode(d, dec, c.pred, 0), c.real);
        EXPECT_EQ(dec.last_class, c.k);
    }
}

// Long random sequences of every call, with skewed values so that the models adapt, carries
// happen and the decoder's finder is used: decoded exactly, no byte read past the stream.
TEST(LazCoder, MixedRoundTrip) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        enum Op { bit, symbol, raw, integer };
        struct Step { Op op; uint32_t which; uint32_t value; int32_t pred; };
        const uint32_t sizes[] = {2, 3, 16, 17, 64, 256, 2048};
        const uint32_t raw_bits[] = {1, 7, 8, 16, 19, 20, 31, 32};
        struct Ic { uint32_t bits, contexts; };
        const Ic ics[] = {{8, 1}, {16, 4}, {32, 2}, {32, 1}};
        std::vector<Step> steps;
        for (int i = 0; i < 30000; ++i) {
            Step s{};
            s.op = static_cast<Op>(rng() % 4);
            switch (s.op) {
            case bit: s.which = rng() % 3; s.value = (rng() % 10) < (s.which * 4) ? 1 : 0; break;
            case symbol: {
                s.which = rng() % 7;
                const uint32_t n = sizes[s.which];
                s.value = (rng() % 4 == 0) ? rng() % n : (rng() % 3) % n;
                break;
            }
            case raw: {
                s.which = rng() % 8;
                const uint32_t b = raw_bits[s.which];
                s.value = b == 32 ? rng() : rng() & ((1u << b) - 1);
                break;
            }
            case integer: {
                s.which = rng() % 4;
                const Ic& c = ics[s.which];
                s.pred = static_cast<int32_t>(rng());
                const int32_t delta = static_cast<int32_t>(rng() % 64) - 32;
                if (c.bits < 32) {
                    s.pred = static_cast<int32_t>(rng() & ((1u << c.bits) - 1));
                    s.value = static_cast<uint32_t>(s.pred + delta) & ((1u << c.bits) - 1);
                } else {
                    s.value = rng() % 8 == 0 ? rng() : static_cast<uint32_t>(s.pred + delta);
                }
                break;
            }
            }
            steps.push_back(s);
        }
        auto models = [&](bool decoding, std::vector<LazBinaryModel>& b, std::vector<LazAlphabetModel>& m,
                          std::vector<LazResidualCoder>& c) {
            b.assign(3, LazBinaryModel{});
            m.clear();
            for (uint32_t n : sizes) m.push_back(laz_alphabet(n, decoding));
            c.clear();
            for (const Ic& i : ics) c.push_back(laz_residual_coder(i.bits, i.contexts, decoding));
        };
        std::vector<LazBinaryModel> bm;
        std::vector<LazAlphabetModel> sm;
        std::vector<LazResidualCoder> icm;
        models(false, bm, sm, icm);
        LazRangeEncoder e;
        laz_start(e);
        for (const Step& s : steps) {
            switch (s.op) {
            case bit: laz_encode(e, bm[s.which], s.value); break;
            case symbol: laz_encode(e, sm[s.which], s.value); break;
            case raw: laz_encode_bits(e, raw_bits[s.which], s.value); break;
            case integer:
                laz_encode(e, icm[s.which], s.pred, static_cast<int32_t>(s.value), s.value % ics[s.which].contexts);
                break;
            }
        }
        laz_finish(e);
        models(true, bm, sm, icm);
        LazRangeDecoder d;
        laz_open(d, e.bytes.data(), e.bytes.size());
        size_t wrong = 0;
        for (const Step& s : steps) {
            uint32_t got = 0;
            switch (s.op) {
            case bit: got = laz_decode(d, bm[s.which]); break;
            case symbol: got = laz_decode(d, sm[s.which]); break;
            case raw: got = laz_decode_bits(d, raw_bits[s.which]); break;
            case integer:
                got = static_cast<uint32_t>(laz_decode(d, icm[s.which], s.pred, s.value % ics[s.which].contexts));
                break;
            }
            if (got != s.value) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "seed " << seed;
        EXPECT_TRUE(laz_used_exactly(d)) << "seed " << seed;
    }
}

// Wider raw values go as 16-bit halves, low half first: 64, 32, 16 and 8 bits in turn.
TEST(LazCoder, RawWidths) {
    LazRangeEncoder e;
    laz_start(e);
    laz_encode_u64(e, 0x0123456789ABCDEFull);
    laz_encode_bits(e, 32, 0xDEADBEEFu);
    laz_encode_bits(e, 16, 0xBEEF);
    laz_encode_bits(e, 8, 0x5A);
    laz_finish(e);
    LazRangeDecoder d;
    laz_open(d, e.bytes.data(), e.bytes.size());
    EXPECT_EQ(laz_decode_u64(d), 0x0123456789ABCDEFull);
    EXPECT_EQ(laz_decode_bits(d, 32), 0xDEADBEEFu);
    EXPECT_EQ(laz_decode_bits(d, 16), 0xBEEFu);
    EXPECT_EQ(laz_decode_bits(d, 8), 0x5Au);
    EXPECT_TRUE(laz_used_exactly(d));
}

// A stream cut short or empty: reads stay inside it, the bytes missing are counted.
TEST(LazCoder, ShortStreams) {
    LazRangeDecoder d;
    laz_open(d, nullptr, 0);
    EXPECT_EQ(d.missing, 4u);
    LazAlphabetModel m = laz_alphabet(256, true);
    for (int i = 0; i < 100; ++i) (void)laz_decode(d, m);
    EXPECT_GT(d.missing, 4u);
    EXPECT_FALSE(laz_consistent(d));

    // Every byte of the stream set: the value past the interval's end must not take the finder
    // outside its table.
    const Stream ones(64, 0xFF);
    laz_open(d, ones.data(), ones.size());
    LazAlphabetModel big = laz_alphabet(2048, true);
    for (int i = 0; i < 1000; ++i) EXPECT_LT(laz_decode(d, big), 2048u);
    LazResidualCoder ic = laz_residual_coder(32, 1, true);
    for (int i = 0; i < 1000; ++i) (void)laz_decode(d, ic, 0, 0);
    EXPECT_GT(d.missing, 4u);
    EXPECT_FALSE(laz_used_exactly(d));
}

}  // namespace

namespace {

// The GPS time coder of both items, on the bits of times (as the items hand them over): a step
// of -1 becomes the usual one, then steps whose multiple of it is beyond 32 bits (-2^31 over -1
// gives 2^31, which the writers' conversion makes the most negative integer), the same time
// again (only where the item codes repeats), a jump no sequence reaches (a new sequence) and
// moves back to older sequences. Each list is decoded back exactly, to the stream's last byte.
TEST(LazGpsCoder, StepsAndSequencesRoundTrip) {
    const uint64_t t0 = uint64_t{1} << 40;
    const uint64_t far = uint64_t{1} << 60;
    const std::vector<uint64_t> times = {
        t0 - 1, t0 - 2, t0 - 2 - (uint64_t{1} << 31), t0 - 3, t0 - 3 + 0x7FFFFFFF, t0 - 1000,
        far, far + 5, t0 - 999, far + 10, far + 15, t0 - 998, t0 + (uint64_t{1} << 33), far + 20,
    };
    for (bool repeats : {true, false}) {
        std::vector<uint64_t> coded;
        for (uint64_t t : times) {
            coded.push_back(t);
            if (repeats) coded.push_back(t);  // the same time again
        }
        LazGpsCoder fresh = laz_gps_coder(repeats, false);
        LazGpsCoder g = fresh;
        laz_gps_restart(g, fresh, t0);
        LazRangeEncoder e;
        laz_start(e);
        for (uint64_t t : coded) laz_encode_gps(e, g, t);
        laz_finish(e);

        LazGpsCoder fresh_decoding = laz_gps_coder(repeats, true);
        LazGpsCoder h = fresh_decoding;
        laz_gps_restart(h, fresh_decoding, t0);
        LazRangeDecoder d;
        laz_open(d, e.bytes.data(), e.bytes.size());
        std::vector<uint64_t> got;
        for (size_t i = 0; i < coded.size(); ++i) {
            uint64_t t = 0;
            EXPECT_TRUE(laz_decode_gps(d, h, t)) << repeats << " " << i;
            got.push_back(t);
        }
        EXPECT_EQ(got, coded) << repeats;
        EXPECT_TRUE(laz_used_exactly(d)) << repeats;
    }
}

}  // namespace
