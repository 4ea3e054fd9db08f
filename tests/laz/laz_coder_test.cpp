// The LAZ entropy coder: streams worked out by hand for the smallest inputs (the final bytes, a
// carry), and long mixed sequences of every kind of call encoded and decoded back. That the
// coder matches other implementations bit for bit is shown by the real files in the reader's
// tests; here each side is checked against the other and against the hand-made bytes.
#include "laz/coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Stream = std::vector<uint8_t>;

// Finishing at full length adds 2^24 to the base and sends its top byte, then three zeros.
// A raw byte 0xAB takes the base to 0xAAFFFF55 and sends 0xAA; finishing then carries into it.
// A first bit 0 under an even model keeps the base at 0, a bit 1 moves it to 0x7FFFF000.
TEST(LazCoder, HandWorkedStreams) {
    struct Case {
        const char* what;
        void (*write)(LazEncoder&);
        Stream expected;
    };
    const Case cases[] = {
        {"nothing", [](LazEncoder&) {}, {0x01, 0x00, 0x00, 0x00}},
        {"raw byte 0xAB, carry at the end", [](LazEncoder& e) { laz_write_byte(e, 0xAB); },
         {0xAB, 0x00, 0x00, 0x00, 0x00}},
        {"bit 0", [](LazEncoder& e) { LazBitModel m; laz_encode_bit(e, m, 0); }, {0x01, 0x00, 0x00, 0x00}},
        {"bit 1", [](LazEncoder& e) { LazBitModel m; laz_encode_bit(e, m, 1); }, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        LazEncoder e;
        laz_encoder_start(e);
        c.write(e);
        laz_encoder_finish(e);
        EXPECT_EQ(e.out, c.expected) << c.what;
    }
}

// The bit model's probability of 0 after runs of zeros: updates after 4, 5, 6, 7 ... bits.
TEST(LazCoder, BitModelSchedule) {
    LazBitModel m;
    struct Step { uint32_t bits_left, p0; };
    // After 4 zeros: 5 of 6 counted zeros -> 5 * (2^31 / 6) >> 18 = 6826.
    // After 5 more: 10 of 11 -> 10 * (2^31 / 11) >> 18 = 7447.
    const Step expected[] = {{5, 6826}, {6, 7447}};
    LazEncoder e;
    laz_encoder_start(e);
    for (const Step& s : expected) {
        const uint32_t n = m.bits_left;
        for (uint32_t i = 0; i < n; ++i) laz_encode_bit(e, m, 0);
        EXPECT_EQ(m.bits_left, s.bits_left);
        EXPECT_EQ(m.p0, s.p0);
    }
}

// A symbol model of 4 symbols: 0, 4096, 8192, 12288... scaled to 2^15 at the start; the first
// update (after (4 + 6) / 2 = 5 symbols) counts them.
TEST(LazCoder, SymbolModelDistribution) {
    for (LazModelUse use : {LazModelUse::encode, LazModelUse::decode}) {
        LazSymbolModel m = laz_symbol_model(4, use);
        EXPECT_EQ(m.distribution, (std::vector<uint32_t>{0, 8192, 16384, 24576}));
        EXPECT_EQ(m.symbols_left, 5u);
        LazEncoder e;
        laz_encoder_start(e);
        for (int i = 0; i < 5; ++i) laz_encode_symbol(e, m, 3);
        // counts 1, 1, 1, 6 of 9: 2^31 / 9 = 238609294; sums 0, 1, 2, 3 -> >> 16.
        EXPECT_EQ(m.distribution, (std::vector<uint32_t>{0, 3640, 7281, 10922}));
        EXPECT_EQ(m.symbols_left, 6u);
    }
    // More than 16 symbols: the decoding model keeps a table, the encoding one does not.
    EXPECT_EQ(laz_symbol_model(17, LazModelUse::decode).lookup_size, 64u);
    EXPECT_EQ(laz_symbol_model(17, LazModelUse::encode).lookup_size, 0u);
    EXPECT_EQ(laz_symbol_model(2048, LazModelUse::decode).lookup_size, 4096u);
}

// The integer compressor's corrector range, from bits or from an explicit range.
TEST(LazCoder, IntegerCompressorRanges) {
    struct Case { uint32_t bits, range, fix_bits, fix_range; int32_t fix_min, fix_max; };
    const Case cases[] = {
        {16, 0, 16, 65536, -32768, 32767},
        {8, 0, 8, 256, -128, 127},
        {32, 0, 32, 0, INT32_MIN, INT32_MAX},
        {0, 0, 32, 0, INT32_MIN, INT32_MAX},
        {0, 256, 8, 256, -128, 127},
        {0, 100, 7, 100, -50, 49},
        {0, 1u << 31, 31, 1u << 31, INT32_MIN / 2 * 2 / 2, (1 << 30) - 1},
    };
    for (const Case& c : cases) {
        const LazIntegerCompressor ic = laz_integer_compressor(c.bits, 1, LazModelUse::encode, 8, c.range);
        EXPECT_EQ(ic.fix_bits, c.fix_bits) << c.bits << " " << c.range;
        EXPECT_EQ(ic.fix_range, c.fix_range) << c.bits << " " << c.range;
        EXPECT_EQ(ic.fix_min, c.fix_min) << c.bits << " " << c.range;
        EXPECT_EQ(ic.fix_max, c.fix_max) << c.bits << " " << c.range;
        EXPECT_EQ(ic.corrector.size(), c.fix_bits + 1);
    }
}

// The corrector's bit length k, which items use as a context.
TEST(LazCoder, IntegerCompressorK) {
    struct Case { int32_t pred, real; uint32_t k; };
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 0}, {0, -1, 1}, {0, 2, 1}, {0, 3, 2}, {0, -2, 2}, {0, -3, 2},
        {0, 4, 2}, {0, 5, 3}, {100, 0, 7}, {0, 1 << 20, 20}, {0, (1 << 20) + 1, 21},
        {INT32_MAX, INT32_MIN, 0}, {0, INT32_MIN, 32}, {0, INT32_MAX, 31},
    };
    for (const Case& c : cases) {
        LazIntegerCompressor enc = laz_integer_compressor(32, 1, LazModelUse::encode);
        LazEncoder e;
        laz_encoder_start(e);
        laz_compress_int(e, enc, c.pred, c.real, 0);
        EXPECT_EQ(enc.k, c.k) << c.pred << " -> " << c.real;
        laz_encoder_finish(e);
        LazIntegerCompressor dec = laz_integer_compressor(32, 1, LazModelUse::decode);
        LazDecoder d;
        laz_decoder_start(d, e.out.data(), e.out.size());
        EXPECT_EQ(laz_decompress_int(d, dec, c.pred, 0), c.real);
        EXPECT_EQ(dec.k, c.k);
    }
}

// Long random sequences of every call, with skewed values so that the models adapt, carries
// happen and the decoder's table is used: decoded exactly, no byte read past the stream.
TEST(LazCoder, MixedRoundTrip) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        enum Op { bit, symbol, raw, integer };
        struct Step { Op op; uint32_t which; uint32_t value; int32_t pred; };
        const uint32_t sizes[] = {2, 3, 16, 17, 64, 256, 2048};
        const uint32_t raw_bits[] = {1, 7, 8, 16, 19, 20, 31, 32};
        struct Ic { uint32_t bits, contexts, high_bits, range; };
        const Ic ics[] = {{8, 1, 8, 0}, {16, 4, 8, 0}, {32, 2, 8, 0}, {32, 1, 11, 0}, {0, 1, 8, 1000}};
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
                s.which = rng() % 5;
                const Ic& c = ics[s.which];
                s.pred = static_cast<int32_t>(rng());
                const int32_t delta = static_cast<int32_t>(rng() % 64) - 32;
                if (c.range != 0) {
                    s.pred = static_cast<int32_t>(rng() % c.range);
                    s.value = static_cast<uint32_t>((s.pred + delta + 1000) % 1000);
                } else if (c.bits < 32) {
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
        auto models = [&](LazModelUse use, std::vector<LazBitModel>& b, std::vector<LazSymbolModel>& m,
                          std::vector<LazIntegerCompressor>& c) {
            b.assign(3, LazBitModel{});
            m.clear();
            for (uint32_t n : sizes) m.push_back(laz_symbol_model(n, use));
            c.clear();
            for (const Ic& i : ics) c.push_back(laz_integer_compressor(i.bits, i.contexts, use, i.high_bits, i.range));
        };
        std::vector<LazBitModel> bm;
        std::vector<LazSymbolModel> sm;
        std::vector<LazIntegerCompressor> icm;
        models(LazModelUse::encode, bm, sm, icm);
        LazEncoder e;
        laz_encoder_start(e);
        for (const Step& s : steps) {
            switch (s.op) {
            case bit: laz_encode_bit(e, bm[s.which], s.value); break;
            case symbol: laz_encode_symbol(e, sm[s.which], s.value); break;
            case raw: laz_write_bits(e, raw_bits[s.which], s.value); break;
            case integer:
                laz_compress_int(e, icm[s.which], s.pred, static_cast<int32_t>(s.value),
                                 s.value % ics[s.which].contexts);
                break;
            }
        }
        laz_encoder_finish(e);
        models(LazModelUse::decode, bm, sm, icm);
        LazDecoder d;
        laz_decoder_start(d, e.out.data(), e.out.size());
        size_t wrong = 0;
        for (const Step& s : steps) {
            uint32_t got = 0;
            switch (s.op) {
            case bit: got = laz_decode_bit(d, bm[s.which]); break;
            case symbol: got = laz_decode_symbol(d, sm[s.which]); break;
            case raw: got = laz_read_bits(d, raw_bits[s.which]); break;
            case integer:
                got = static_cast<uint32_t>(
                    laz_decompress_int(d, icm[s.which], s.pred, s.value % ics[s.which].contexts));
                break;
            }
            if (got != s.value) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "seed " << seed;
        EXPECT_EQ(d.overrun, 0u) << "seed " << seed;
        EXPECT_FALSE(d.invalid) << "seed " << seed;
        EXPECT_EQ(d.next, d.end) << "seed " << seed;
    }
}

// Wider raw values go as 16-bit halves, low half first: int, int64, short, byte in turn.
TEST(LazCoder, RawWidths) {
    LazEncoder e;
    laz_encoder_start(e);
    laz_write_int64(e, 0x0123456789ABCDEFull);
    laz_write_int(e, 0xDEADBEEFu);
    laz_write_short(e, 0xBEEF);
    laz_write_byte(e, 0x5A);
    laz_encoder_finish(e);
    LazDecoder d;
    laz_decoder_start(d, e.out.data(), e.out.size());
    EXPECT_EQ(laz_read_int64(d), 0x0123456789ABCDEFull);
    EXPECT_EQ(laz_read_int(d), 0xDEADBEEFu);
    EXPECT_EQ(laz_read_short(d), 0xBEEF);
    EXPECT_EQ(laz_read_byte(d), 0x5A);
    EXPECT_EQ(d.overrun, 0u);
}

// A stream cut short or empty: reads stay inside it, the bytes missing are counted.
TEST(LazCoder, ShortStreams) {
    LazDecoder d;
    laz_decoder_start(d, nullptr, 0);
    EXPECT_EQ(d.overrun, 4u);
    LazSymbolModel m = laz_symbol_model(256, LazModelUse::decode);
    for (int i = 0; i < 100; ++i) (void)laz_decode_symbol(d, m);
    EXPECT_GT(d.overrun, 4u);

    // Every byte of the stream set: the value past the interval's end must not take the table
    // lookup outside its table.
    const Stream ones(64, 0xFF);
    laz_decoder_start(d, ones.data(), ones.size());
    LazSymbolModel big = laz_symbol_model(2048, LazModelUse::decode);
    for (int i = 0; i < 1000; ++i) EXPECT_LT(laz_decode_symbol(d, big), 2048u);
    LazIntegerCompressor ic = laz_integer_compressor(32, 1, LazModelUse::decode);
    for (int i = 0; i < 1000; ++i) (void)laz_decompress_int(d, ic, 0, 0);
    EXPECT_GT(d.overrun, 4u);
}

}  // namespace
