// The entropy coder's less frequent steps: starting and ending streams, the models' updates,
// plain bits, and encoding against a prediction.
#include "coder.h"

#include <algorithm>

void laz_open(LazRangeDecoder& d, const uint8_t* data, size_t size) {
    d.next = data;
    d.end = data + size;
    d.missing = 0;
    d.value = 0;
    d.width = 0;
    // Four bytes in: the width goes from 0 through 2^8, 2^16 and 2^24 to 2^32, kept as 2^32 - 1.
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = 0;
        if (d.next != d.end) byte = *d.next++;
        else ++d.missing;
        d.value = (d.value << 8) | byte;
    }
    d.width = 0xFFFFFFFFu;
}

bool laz_consistent(const LazRangeDecoder& d) { return d.missing == 0 && d.value < d.width; }

bool laz_used_exactly(const LazRangeDecoder& d) { return laz_consistent(d) && d.next == d.end; }

void laz_start(LazRangeEncoder& e) {
    e.bytes.clear();
    e.base = 0;
    e.width = 0xFFFFFFFFu;
}

void laz_finish(LazRangeEncoder& e) {
    // A wide interval is pinned by one byte (then three zeros), a narrow one by two (then two).
    const bool wide = e.width > (1u << 25);
    laz_raise_base(e, wide ? 1u << 24 : 1u << 23);
    e.width = wide ? 1u << 23 : 1u << 15;
    laz_send_bytes(e);
    e.bytes.insert(e.bytes.end(), wide ? 3 : 2, 0);
}

void laz_update(LazBinaryModel& m) {
    m.seen += m.period;
    if (m.seen > (1u << 13)) {
        m.seen = (m.seen + 1) / 2;
        m.zeros = (m.zeros + 1) / 2;
        if (m.zeros == m.seen) ++m.seen;
    }
    m.p_zero = (m.zeros * ((1u << 31) / m.seen)) >> 18;
    m.period = std::min(m.period * 5 / 4, 64u);
    m.until_update = m.period;
}

namespace {

// The distribution and the finder from the counts and their total.
void shape(LazAlphabetModel& m) {
    LazSymbolCell* cell = m.cells.data();
    const uint32_t scale = (1u << 31) / m.total;
    uint32_t sum = 0;
    for (uint32_t s = 0; s < m.symbols; ++s) {
        cell[s].start = static_cast<uint16_t>((scale * sum) >> 16);
        sum += cell[s].count;
    }
    if (m.finder.empty()) return;
    // The finder's answer for a slice is the number of symbols after the first that start at or
    // before the slice's start: each such symbol is counted at the first slice starting at or
    // after its start (the entry past the slices takes those starting after the last one), and
    // the counts are summed up the slices. Neither loop branches on the distribution.
    uint16_t* finder = m.finder.data();
    const size_t slices = m.finder.size() - 1;
    const uint32_t round_up = (1u << m.finder_shift) - 1;
    std::fill(finder, finder + slices + 1, uint16_t{0});
    for (uint32_t s = 1; s < m.symbols; ++s) ++finder[(cell[s].start + round_up) >> m.finder_shift];
    for (size_t i = 1; i < slices; ++i) finder[i] = static_cast<uint16_t>(finder[i] + finder[i - 1]);
}

}  // namespace

LazAlphabetModel laz_alphabet(uint32_t symbols, bool decoding) {
    LazAlphabetModel m;
    m.symbols = symbols;
    m.total = symbols;
    m.period = m.until_update = (symbols + 6) / 2;
    m.cells.assign(symbols + 1, LazSymbolCell{0, 1});
    m.cells[symbols].start = 0xFFFF;
    if (decoding) {
        // About two slices a symbol, at most 2^10 of them.
        const uint32_t slice_bits = std::min(static_cast<uint32_t>(std::bit_width(symbols - 1)) + 1, 10u);
        m.finder_shift = 15 - slice_bits;
        m.finder.resize((size_t{1} << slice_bits) + 1);
    }
    shape(m);
    return m;
}

void laz_update(LazAlphabetModel& m) {
    m.total += m.period;
    if (m.total > (1u << 15)) {
        m.total = 0;
        for (uint32_t s = 0; s < m.symbols; ++s) {
            LazSymbolCell& c = m.cells[s];
            c.count = static_cast<uint16_t>((c.count + 1u) / 2);
            m.total += c.count;
        }
    }
    shape(m);
    m.period = std::min(m.period * 5 / 4, 8 * (m.symbols + 6));
    m.until_update = m.period;
}

namespace {

uint32_t decode_short(LazRangeDecoder& d, uint32_t bits) {
    d.width >>= bits;
    const uint32_t v = d.value / d.width;
    d.value -= v * d.width;
    if (d.width < laz_min_width) laz_take_bytes(d);
    return v;
}

void encode_short(LazRangeEncoder& e, uint32_t bits, uint32_t value) {
    e.width >>= bits;
    laz_raise_base(e, value * e.width);
    if (e.width < laz_min_width) laz_send_bytes(e);
}

}  // namespace

uint32_t laz_decode_bits(LazRangeDecoder& d, uint32_t bits) {
    if (bits < 20) return decode_short(d, bits);
    const uint32_t low = decode_short(d, 16);
    return (decode_short(d, bits - 16) << 16) | low;
}

void laz_encode_bits(LazRangeEncoder& e, uint32_t bits, uint32_t value) {
    if (bits < 20) return encode_short(e, bits, value);
    encode_short(e, 16, value & 0xFFFF);
    encode_short(e, bits - 16, value >> 16);
}

uint64_t laz_decode_u64(LazRangeDecoder& d) {
    const uint64_t low = laz_decode_bits(d, 32);
    return (uint64_t{laz_decode_bits(d, 32)} << 32) | low;
}

void laz_encode_u64(LazRangeEncoder& e, uint64_t value) {
    laz_encode_bits(e, 32, static_cast<uint32_t>(value));
    laz_encode_bits(e, 32, static_cast<uint32_t>(value >> 32));
}

LazResidualCoder laz_residual_coder(uint32_t bits, uint32_t contexts, bool decoding) {
    LazResidualCoder c;
    c.bits = bits;
    c.classes.assign(contexts, laz_alphabet(bits + 1, decoding));
    for (uint32_t k = 1; k <= bits; ++k) c.places.push_back(laz_alphabet(1u << std::min(k, 8u), decoding));
    return c;
}

void laz_encode(LazRangeEncoder& e, LazResidualCoder& c, int32_t prediction, int32_t real, uint32_t context) {
    const int32_t residual = laz_wrap_residual(
        static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(prediction)), c.bits);
    const uint32_t k = laz_residual_class(residual);
    c.last_class = k;
    laz_encode(e, c.classes[context], k);
    if (k == 0) {
        laz_encode(e, c.class_zero, static_cast<uint32_t>(residual));
    } else if (k < 32) {
        // Negative residuals take the lower half of the class's places.
        const uint32_t place = residual < 0 ? static_cast<uint32_t>(residual) + ((1u << k) - 1)
                                            : static_cast<uint32_t>(residual) - 1;
        if (k <= 8) {
            laz_encode(e, c.places[k - 1], place);
        } else {
            laz_encode(e, c.places[k - 1], place >> (k - 8));
            laz_encode_bits(e, k - 8, place & ((1u << (k - 8)) - 1));
        }
    }
}
