// The LAZ entropy coder's out-of-line parts: model construction and updates, the decoder's and
// encoder's start and finish, the carry.
#include "coder.h"

#include <cassert>

LazSymbolModel laz_symbol_model(uint32_t symbols, LazModelUse use) {
    assert(symbols >= 2 && symbols <= laz_max_symbols);
    LazSymbolModel m;
    m.symbols = symbols;
    m.top_symbol = symbols - 1;
    if (use == LazModelUse::decode && symbols > 16) {
        // The table is indexed by the top table_bits of a 15-bit value, at least two slots a
        // symbol: a value then mostly falls in a slot that names its symbol, with no search.
        uint32_t table_bits = 3;
        while (2 * symbols > (1u << table_bits)) ++table_bits;
        m.lookup_size = 1u << table_bits;
        m.lookup_shift = laz_symbol_length_shift - table_bits;
        m.table.assign(m.lookup_size + 2, 0);
    }
    m.distribution.assign(symbols, 0);
    m.counts.assign(symbols, 1);
    m.period = symbols;
    laz_symbol_model_update(m);
    m.symbols_left = m.period = (symbols + 6) >> 1;
    return m;
}

void laz_symbol_model_update(LazSymbolModel& m) {
    m.count_sum += m.period;
    if (m.count_sum > laz_symbol_max_count) {
        m.count_sum = 0;
        for (uint32_t& c : m.counts) {
            c = (c + 1) >> 1;
            m.count_sum += c;
        }
    }
    const uint32_t scale = 0x80000000u / m.count_sum;
    uint32_t sum = 0;
    if (m.lookup_size == 0) {
        for (uint32_t k = 0; k < m.symbols; ++k) {
            m.distribution[k] = (scale * sum) >> (31 - laz_symbol_length_shift);
            sum += m.counts[k];
        }
    } else {
        // table[s] is the last symbol whose cumulative probability lies below slot s's start.
        uint32_t s = 0;
        for (uint32_t k = 0; k < m.symbols; ++k) {
            m.distribution[k] = (scale * sum) >> (31 - laz_symbol_length_shift);
            sum += m.counts[k];
            const uint32_t w = m.distribution[k] >> m.lookup_shift;
            while (s < w) m.table[++s] = k - 1;
        }
        m.table[0] = 0;
        while (s <= m.lookup_size) m.table[++s] = m.symbols - 1;
    }
    m.period = (5 * m.period) >> 2;
    const uint32_t max_cycle = (m.symbols + 6) << 3;
    if (m.period > max_cycle) m.period = max_cycle;
    m.symbols_left = m.period;
}

void laz_bit_model_update(LazBitModel& m) {
    m.bits_seen += m.period;
    if (m.bits_seen > laz_bit_max_count) {
        m.bits_seen = (m.bits_seen + 1) >> 1;
        m.zero_count = (m.zero_count + 1) >> 1;
        if (m.zero_count == m.bits_seen) ++m.bits_seen;
    }
    const uint32_t scale = 0x80000000u / m.bits_seen;
    m.p0 = (m.zero_count * scale) >> (31 - laz_bit_length_shift);
    m.period = (5 * m.period) >> 2;
    if (m.period > 64) m.period = 64;
    m.bits_left = m.period;
}

void laz_decoder_start(LazDecoder& d, const uint8_t* data, size_t size) {
    d.next = data;
    d.end = data + size;
    d.overrun = 0;
    d.invalid = false;
    d.length = laz_max_length;
    d.value = 0;
    for (int i = 0; i < 4; ++i) d.value = (d.value << 8) | laz_decoder_byte(d);
}

void laz_encoder_start(LazEncoder& e) {
    e.out.clear();
    e.base = 0;
    e.length = laz_max_length;
}

void laz_encoder_carry(LazEncoder& e) {
    size_t i = e.out.size();
    while (i > 0 && e.out[i - 1] == 0xFF) e.out[--i] = 0;
    if (i > 0) ++e.out[i - 1];
}

void laz_encoder_finish(LazEncoder& e) {
    const uint32_t before = e.base;
    // With room in the interval one more byte fixes the value, otherwise two.
    const bool wide = e.length > 2 * laz_min_length;
    if (wide) {
        e.base += laz_min_length;
        e.length = laz_min_length >> 1;
    } else {
        e.base += laz_min_length >> 1;
        e.length = laz_min_length >> 9;
    }
    if (before > e.base) laz_encoder_carry(e);
    laz_encoder_renorm(e);
    e.out.push_back(0);
    e.out.push_back(0);
    if (wide) e.out.push_back(0);
}

LazIntegerCompressor laz_integer_compressor(uint32_t bits, uint32_t contexts, LazModelUse use,
                                            uint32_t high_bits, uint32_t range) {
    assert(contexts >= 1);
    LazIntegerCompressor ic;
    ic.high_bits = high_bits;
    if (range != 0) {
        // The corrector needs the bits of range - 1, one fewer when range is a power of two.
        ic.fix_bits = 32 - static_cast<uint32_t>(__builtin_clz(range));
        if (range == (1u << (ic.fix_bits - 1))) --ic.fix_bits;
        ic.fix_range = range;
        ic.fix_min = -static_cast<int32_t>(range / 2);
        ic.fix_max = static_cast<int32_t>(static_cast<uint32_t>(ic.fix_min) + range - 1);
    } else if (bits != 0 && bits < 32) {
        ic.fix_bits = bits;
        ic.fix_range = 1u << bits;
        ic.fix_min = -static_cast<int32_t>(ic.fix_range / 2);
        ic.fix_max = static_cast<int32_t>(static_cast<uint32_t>(ic.fix_min) + ic.fix_range - 1);
    } else {
        ic.fix_bits = 32;
        ic.fix_range = 0;
        ic.fix_min = INT32_MIN;
        ic.fix_max = INT32_MAX;
    }
    ic.magnitude.reserve(contexts);
    for (uint32_t i = 0; i < contexts; ++i)
        ic.magnitude.push_back(laz_symbol_model(ic.fix_bits + 1, use));
    ic.corrector.resize(ic.fix_bits + 1);
    for (uint32_t i = 1; i <= ic.fix_bits; ++i)
        ic.corrector[i] = laz_symbol_model(1u << std::min(i, high_bits), use);
    return ic;
}
