// The pointwise chunks of LAZ (compressor 2), in which points of formats 0 to 3 are stored: a
// chunk's first record as it is, then one stream in which each later record's items follow one
// another, each predicted from the record before. The items: point10 (the 20 bytes every
// format starts with), GPS time 11, RGB 12 and extra bytes, each at version 2 (what writers use)
// or version 1 (LASzip 1.x's).
//
// Each item is written once for both directions (see LazDecoding and LazEncoding): the encoder
// works out what changed and codes it, the decoder reads it and rebuilds the record, through the
// same steps in the same order.
#include "fields.h"
#include "laz.h"

#include <algorithm>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// point10
// ---------------------------------------------------------------------------------------------

struct Point10 {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t returns;  // return number (bits 0-2), number of returns (3-5), scan direction, edge
    uint8_t classification;
    uint8_t angle;    // the bits of the i8 scan angle rank
    uint8_t user_data;
    uint16_t source;  // point source ID
};

Point10 unpack_point10(const uint8_t* p) {
    return {laz_load<int32_t>(p), laz_load<int32_t>(p + 4), laz_load<int32_t>(p + 8), laz_load<uint16_t>(p + 12),
            p[14], p[15], p[16], p[17], laz_load<uint16_t>(p + 18)};
}

void pack_point10(const Point10& q, uint8_t* p) {
    laz_store(p, q.x);
    laz_store(p + 4, q.y);
    laz_store(p + 8, q.z);
    laz_store(p + 12, q.intensity);
    p[14] = q.returns;
    p[15] = q.classification;
    p[16] = q.angle;
    p[17] = q.user_data;
    laz_store(p + 18, q.source);
}

// Steps and intensities are predicted per kind of return: [number of returns][return number].
constexpr uint8_t return_kind[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9},   {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},   {11, 6, 7, 8, 9, 13, 13, 12},  {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

struct Point10Models {
    LazAlphabetModel changes;  // 64 symbols: which fields changed
    LazAlphabetModel byte_fresh;
    LazModelSet<256> returns_of, classification_of, user_data_of;  // by the last value, made when used
    LazAlphabetModel angle_of[2];                                  // version 2, by scan direction
    LazResidualCoder intensity, source, dx, dy, z, angle;          // angle: version 1
};

struct Point10Coder {
    Point10 last{};
    // Version 2: per kind of return the last intensity and medians of the X and Y steps; per
    // distance between the return number and the number of returns the last Z.
    uint16_t intensity_of[16] = {};
    LazMedian5 dx_of[16], dy_of[16];
    int32_t z_of[8] = {};
    // Version 1: the last three X and Y steps.
    int32_t dx_ring[3] = {}, dy_ring[3] = {};
    uint32_t ring_at = 0;

    Point10Models m;
};

Point10Coder point10_coder(uint16_t version, bool decoding) {
    Point10Coder c;
    c.m.changes = laz_alphabet(64, decoding);
    c.m.byte_fresh = laz_alphabet(256, decoding);
    c.m.source = laz_residual_coder(16, 1, decoding);
    if (version == 1) {
        c.m.intensity = laz_residual_coder(16, 1, decoding);
        c.m.dx = laz_residual_coder(32, 1, decoding);
        c.m.dy = laz_residual_coder(32, 20, decoding);
        c.m.z = laz_residual_coder(32, 20, decoding);
        c.m.angle = laz_residual_coder(8, 2, decoding);
    } else {
        c.m.intensity = laz_residual_coder(16, 4, decoding);
        c.m.dx = laz_residual_coder(32, 2, decoding);
        c.m.dy = laz_residual_coder(32, 22, decoding);
        c.m.z = laz_residual_coder(32, 20, decoding);
        for (LazAlphabetModel& m : c.m.angle_of) m = laz_alphabet(256, decoding);
    }
    return c;
}

void restart(Point10Coder& c, const Point10Coder& fresh, const uint8_t* first) {
    c.last = unpack_point10(first);
    std::fill(std::begin(c.intensity_of), std::end(c.intensity_of), 0);
    std::fill(std::begin(c.z_of), std::end(c.z_of), 0);
    for (LazMedian5& m : c.dx_of) m = LazMedian5{};
    for (LazMedian5& m : c.dy_of) m = LazMedian5{};
    std::fill(std::begin(c.dx_ring), std::end(c.dx_ring), 0);
    std::fill(std::begin(c.dy_ring), std::end(c.dy_ring), 0);
    c.ring_at = 0;
    c.m = fresh.m;
}

// A byte field through the model chosen by its last value.
template <class Side> void code_by_last(Side& io, Point10Coder& c, LazModelSet<256>& set, uint8_t last, uint8_t& v) {
    uint32_t s = v;
    io.symbol(laz_model(set, last, c.m.byte_fresh), s);
    v = static_cast<uint8_t>(s);
}

template <class Side, typename T> void code_residual(Side& io, LazResidualCoder& coder, int32_t prediction, T& v,
                                                     uint32_t context) {
    int32_t value = v;
    io.residual(coder, prediction, value, context);
    v = static_cast<T>(value);
}

// A step (X or Y) against its prediction, the coordinate rebuilt from it.
template <class Side> int32_t code_step(Side& io, LazResidualCoder& coder, int32_t prediction, int32_t& v,
                                        int32_t last, uint32_t context) {
    int32_t step = laz_minus(v, last);
    io.residual(coder, prediction, step, context);
    v = laz_plus(last, step);
    return step;
}

template <class Side> void code_point10_v2(Side io, Point10Coder& c, Point10& p) {
    const Point10 last = c.last;
    uint32_t changes = 0;
    if constexpr (Side::decodes) {
        p = last;
    } else {
        const uint32_t kind = return_kind[(p.returns >> 3) & 7][p.returns & 7];
        changes = (p.returns != last.returns ? 32u : 0u) | (p.intensity != c.intensity_of[kind] ? 16u : 0u) |
                  (p.classification != last.classification ? 8u : 0u) | (p.angle != last.angle ? 4u : 0u) |
                  (p.user_data != last.user_data ? 2u : 0u) | (p.source != last.source ? 1u : 0u);
    }
    io.symbol(c.m.changes, changes);
    if (changes & 32) code_by_last(io, c, c.m.returns_of, last.returns, p.returns);
    const uint32_t r = p.returns & 7, n = (p.returns >> 3) & 7;
    const uint32_t kind = return_kind[n][r];
    if (changes & 16) {
        code_residual(io, c.m.intensity, c.intensity_of[kind], p.intensity, std::min(kind, 3u));
        c.intensity_of[kind] = p.intensity;
    } else {
        p.intensity = c.intensity_of[kind];
    }
    if (changes & 8) code_by_last(io, c, c.m.classification_of, last.classification, p.classification);
    if (changes & 4) {
        uint32_t turn = static_cast<uint8_t>(p.angle - last.angle);
        io.symbol(c.m.angle_of[(p.returns >> 6) & 1], turn);
        p.angle = static_cast<uint8_t>(last.angle + turn);
    }
    if (changes & 2) code_by_last(io, c, c.m.user_data_of, last.user_data, p.user_data);
    if (changes & 1) code_residual(io, c.m.source, last.source, p.source, 0);

    const uint32_t single = n == 1 ? 1 : 0;
    laz_add(c.dx_of[kind], code_step(io, c.m.dx, laz_median(c.dx_of[kind]), p.x, last.x, single));
    const uint32_t kx = c.m.dx.last_class;
    laz_add(c.dy_of[kind], code_step(io, c.m.dy, laz_median(c.dy_of[kind]), p.y, last.y,
                                     single + (kx < 20 ? kx & ~1u : 20)));
    const uint32_t kz = (kx + c.m.dy.last_class) / 2;
    const uint32_t level = n > r ? n - r : r - n;
    code_residual(io, c.m.z, c.z_of[level], p.z, single + (kz < 18 ? kz & ~1u : 18));
    c.z_of[level] = p.z;
    c.last = p;
}

int32_t median3(const int32_t* v) {
    return std::max(std::min(v[0], v[1]), std::min(std::max(v[0], v[1]), v[2]));
}

template <class Side> void code_point10_v1(Side io, Point10Coder& c, Point10& p) {
    const Point10 last = c.last;
    if constexpr (Side::decodes) p = last;
    const int32_t dx = code_step(io, c.m.dx, median3(c.dx_ring), p.x, last.x, 0);
    const uint32_t kx = c.m.dx.last_class;
    const int32_t dy = code_step(io, c.m.dy, median3(c.dy_ring), p.y, last.y, std::min(kx, 19u));
    const uint32_t kz = (kx + c.m.dy.last_class) / 2;
    code_residual(io, c.m.z, last.z, p.z, std::min(kz, 19u));
    uint32_t changes = 0;
    if constexpr (!Side::decodes)
        changes = (p.intensity != last.intensity ? 32u : 0u) | (p.returns != last.returns ? 16u : 0u) |
                  (p.classification != last.classification ? 8u : 0u) | (p.angle != last.angle ? 4u : 0u) |
                  (p.user_data != last.user_data ? 2u : 0u) | (p.source != last.source ? 1u : 0u);
    io.symbol(c.m.changes, changes);
    if (changes & 32) code_residual(io, c.m.intensity, last.intensity, p.intensity, 0);
    if (changes & 16) code_by_last(io, c, c.m.returns_of, last.returns, p.returns);
    if (changes & 8) code_by_last(io, c, c.m.classification_of, last.classification, p.classification);
    if (changes & 4) code_residual(io, c.m.angle, last.angle, p.angle, kz < 3 ? 1 : 0);
    if (changes & 2) code_by_last(io, c, c.m.user_data_of, last.user_data, p.user_data);
    if (changes & 1) code_residual(io, c.m.source, last.source, p.source, 0);
    c.dx_ring[c.ring_at] = dx;
    c.dy_ring[c.ring_at] = dy;
    c.ring_at = c.ring_at == 2 ? 0 : c.ring_at + 1;
    c.last = p;
}

// ---------------------------------------------------------------------------------------------
// GPS time 11, version 1: one sequence
// ---------------------------------------------------------------------------------------------

// Codes: without a usual step 0 the same time, 1 a step, 2 the time whole; with one 0 to 509 a
// multiple of it (0: a step near 0), 510 the time whole, 511 the same time.
struct GpsV1Coder {
    uint64_t last = 0;
    int32_t step = 0;    // the usual step (0: none yet)
    int32_t misses = 0;  // steps in a row far from it
    LazAlphabetModel without_step, multiple;
    LazResidualCoder steps;  // 32 bits, 6 contexts
};

GpsV1Coder gps_v1_coder(bool decoding) {
    GpsV1Coder g;
    g.without_step = laz_alphabet(3, decoding);
    g.multiple = laz_alphabet(512, decoding);
    g.steps = laz_residual_coder(32, 6, decoding);
    return g;
}

void restart(GpsV1Coder& g, const GpsV1Coder& fresh, uint64_t first) {
    g.last = first;
    g.step = g.misses = 0;
    g.without_step = fresh.without_step;
    g.multiple = fresh.multiple;
    g.steps = fresh.steps;
}

// The multiple of `usual` nearest `step` in single precision, within 0 to 509.
uint32_t multiple_v1(int32_t step, int32_t usual) {
    const float f = static_cast<float>(step) / static_cast<float>(usual) + 0.5f;
    if (!(f > 0.0f)) return 0;
    if (f >= 509.0f) return 509;
    return static_cast<uint32_t>(f);
}

void missed_v1(GpsV1Coder& g, int32_t step) {
    if (++g.misses > 3) {
        g.step = step;
        g.misses = 0;
    }
}

template <class Side> void code_gps_v1(Side io, GpsV1Coder& g, uint64_t& time) {
    const int64_t wide = static_cast<int64_t>(time - g.last);
    int32_t step = static_cast<int32_t>(wide);
    const bool fits = wide == step;
    uint32_t code = 0;
    if (g.step == 0) {
        if constexpr (!Side::decodes) code = time == g.last ? 0 : fits ? 1 : 2;
        io.symbol(g.without_step, code);
        if (code == 1) {
            io.residual(g.steps, 0, step, 0);
            g.step = step;
        }
    } else {
        if constexpr (!Side::decodes) code = time == g.last ? 511 : !fits ? 510 : multiple_v1(step, g.step);
        io.symbol(g.multiple, code);
        if (code < 510) {
            const int32_t usual = g.step;
            if (code == 1) {
                io.residual(g.steps, usual, step, 1);
                g.step = step;
                g.misses = 0;
            } else if (code == 0) {
                io.residual(g.steps, usual / 4, step, 2);
                missed_v1(g, step);
            } else {
                const int32_t product = static_cast<int32_t>(code * static_cast<uint32_t>(usual));
                io.residual(g.steps, product, step, code < 10 ? 3 : code < 50 ? 4 : 5);
                if (code == 509) missed_v1(g, step);
            }
        }
        code = code == 510 ? 2 : code == 511 ? 0 : 1;
    }
    if (code == 2) io.u64(time);
    else if (code == 0) time = g.last;
    else time = g.last + static_cast<uint64_t>(int64_t{step});
    g.last = time;
}

// ---------------------------------------------------------------------------------------------
// RGB 12, version 1: each changed byte against the last one
// ---------------------------------------------------------------------------------------------

struct RgbCoder {
    uint16_t last[3] = {};
    LazRgbModels v2;
    LazAlphabetModel changes_v1;  // 64 symbols
    LazResidualCoder bytes_v1;    // 8 bits, a context a byte
};

template <class Side> void code_rgb_v1(Side io, RgbCoder& c, uint16_t* rgb) {
    uint8_t b[6], last[6];
    std::memcpy(last, c.last, 6);
    std::memcpy(b, Side::decodes ? c.last : rgb, 6);
    uint32_t changes = 0;
    if constexpr (!Side::decodes)
        for (uint32_t i = 0; i < 6; ++i) changes |= (b[i] != last[i] ? 1u : 0u) << i;
    io.symbol(c.changes_v1, changes);
    for (uint32_t i = 0; i < 6; ++i)
        if (changes & (1u << i)) code_residual(io, c.bytes_v1, last[i], b[i], i);
    std::memcpy(rgb, b, 6);
}

// ---------------------------------------------------------------------------------------------
// Extra bytes
// ---------------------------------------------------------------------------------------------

struct BytesCoder {
    std::vector<uint8_t> last;
    std::vector<LazAlphabetModel> v2;  // a model a byte: its change
    LazResidualCoder v1;               // 8 bits, a context a byte: against the last byte
};

template <class Side> void code_bytes(Side io, uint16_t version, BytesCoder& c, uint8_t* bytes) {
    for (uint32_t i = 0; i < c.last.size(); ++i) {
        if (version == 1) {
            code_residual(io, c.v1, c.last[i], bytes[i], i);
        } else {
            uint32_t change = static_cast<uint8_t>(bytes[i] - c.last[i]);
            io.symbol(c.v2[i], change);
            bytes[i] = static_cast<uint8_t>(c.last[i] + change);
        }
        c.last[i] = bytes[i];
    }
}

// ---------------------------------------------------------------------------------------------
// A record's items
// ---------------------------------------------------------------------------------------------

struct Slot {
    uint16_t type, version;
    uint32_t offset;
};

struct PointwiseItems {
    std::vector<Slot> slots;
    uint32_t length = 0;
    Point10Coder point, fresh_point;
    LazGpsCoder gps, fresh_gps;
    GpsV1Coder gps_v1, fresh_gps_v1;
    RgbCoder rgb, fresh_rgb;
    BytesCoder bytes, fresh_bytes;
};

void init_items(PointwiseItems& s, const LazInfo& info, bool decoding) {
    for (const LazItem& i : info.items) {
        s.slots.push_back({i.type, i.version, s.length});
        s.length += i.size;
        switch (i.type) {
        case laz_item_point10: s.fresh_point = point10_coder(i.version, decoding); break;
        case laz_item_gpstime11:
            if (i.version == 1) s.fresh_gps_v1 = gps_v1_coder(decoding);
            else s.fresh_gps = laz_gps_coder(true, decoding);
            break;
        case laz_item_rgb12:
            if (i.version == 1) {
                s.fresh_rgb.changes_v1 = laz_alphabet(64, decoding);
                s.fresh_rgb.bytes_v1 = laz_residual_coder(8, 6, decoding);
            } else {
                s.fresh_rgb.v2 = laz_rgb_models(decoding);
            }
            break;
        default:
            s.fresh_bytes.last.resize(i.size);
            if (i.version == 1) s.fresh_bytes.v1 = laz_residual_coder(8, i.size, decoding);
            else s.fresh_bytes.v2.assign(i.size, laz_alphabet(256, decoding));
            break;
        }
    }
    s.point = s.fresh_point;
    s.gps = s.fresh_gps;
    s.gps_v1 = s.fresh_gps_v1;
    s.rgb = s.fresh_rgb;
    s.bytes = s.fresh_bytes;
}

// Fresh models, and the last values from the chunk's first record.
void restart(PointwiseItems& s, const uint8_t* first) {
    for (const Slot& slot : s.slots) {
        const uint8_t* at = first + slot.offset;
        switch (slot.type) {
        case laz_item_point10: restart(s.point, s.fresh_point, at); break;
        case laz_item_gpstime11:
            if (slot.version == 1) restart(s.gps_v1, s.fresh_gps_v1, laz_load<uint64_t>(at));
            else laz_gps_restart(s.gps, s.fresh_gps, laz_load<uint64_t>(at));
            break;
        case laz_item_rgb12:
            std::memcpy(s.rgb.last, at, 6);
            s.rgb.v2 = s.fresh_rgb.v2;
            s.rgb.changes_v1 = s.fresh_rgb.changes_v1;
            s.rgb.bytes_v1 = s.fresh_rgb.bytes_v1;
            break;
        default:
            s.bytes = s.fresh_bytes;
            std::copy(at, at + s.bytes.last.size(), s.bytes.last.begin());
            break;
        }
    }
}

// One record after the first: coded from `record`, or decoded into it. False when the stream
// holds codes no writer makes.
template <class Side> bool code_record(Side io, PointwiseItems& s, uint8_t* record) {
    bool good = true;
    for (const Slot& slot : s.slots) {
        uint8_t* at = record + slot.offset;
        switch (slot.type) {
        case laz_item_point10: {
            Point10 p{};
            if constexpr (!Side::decodes) p = unpack_point10(at);
            if (slot.version == 1) code_point10_v1(io, s.point, p);
            else code_point10_v2(io, s.point, p);
            if constexpr (Side::decodes) pack_point10(p, at);
            break;
        }
        case laz_item_gpstime11: {
            uint64_t time = laz_load<uint64_t>(at);
            if (slot.version == 1) {
                code_gps_v1(io, s.gps_v1, time);
            } else if constexpr (Side::decodes) {
                good = laz_decode_gps(io.d, s.gps, time) && good;
            } else {
                laz_encode_gps(io.e, s.gps, time);
            }
            laz_store(at, time);
            break;
        }
        case laz_item_rgb12: {
            uint16_t rgb[3];
            std::memcpy(rgb, at, 6);
            if (slot.version == 1) code_rgb_v1(io, s.rgb, rgb);
            else laz_code_rgb(io, s.rgb.v2, s.rgb.last, rgb);
            std::memcpy(s.rgb.last, rgb, 6);
            std::memcpy(at, rgb, 6);
            break;
        }
        default: code_bytes(io, slot.version, s.bytes, at); break;
        }
    }
    return good;
}

// ---------------------------------------------------------------------------------------------
// The chunk codecs
// ---------------------------------------------------------------------------------------------

struct PointwiseDecoder final : LazChunkDecoder {
    PointwiseItems s;
    LazRangeDecoder d;
    const uint8_t* first = nullptr;
    uint64_t points = 0, decoded = 0;
    bool lied = false;  // a code no writer makes was read

    explicit PointwiseDecoder(const LazInfo& info) { init_items(s, info, true); }

    bool start(const uint8_t* data, size_t size, uint64_t count) override {
        if (count == 0 || size < s.length) return false;
        first = data;
        laz_open(d, data + s.length, size - s.length);
        points = count;
        decoded = 0;
        lied = false;
        return true;
    }
    void decode(uint8_t* out, size_t count) override {
        for (; count > 0; --count, out += s.length, ++decoded) {
            if (decoded == 0) {
                std::memcpy(out, first, s.length);
                restart(s, first);
            } else {
                if (!code_record(LazDecoding{d}, s, out)) lied = true;
            }
        }
    }
    bool overran() const override { return d.missing != 0; }
    bool finished_exactly() const override { return decoded == points && !lied && laz_used_exactly(d); }
};

struct PointwiseEncoder final : LazChunkEncoder {
    PointwiseItems s;
    LazRangeEncoder e;
    std::vector<uint8_t> first, record;
    uint64_t count = 0;

    explicit PointwiseEncoder(const LazInfo& info) {
        init_items(s, info, false);
        record.resize(s.length);
    }

    void encode(const uint8_t* records, size_t n) override {
        for (; n > 0; --n, records += s.length, ++count) {
            if (count == 0) {
                first.assign(records, records + s.length);
                restart(s, records);
                laz_start(e);
            } else {
                std::memcpy(record.data(), records, s.length);
                code_record(LazEncoding{e}, s, record.data());
            }
        }
    }
    void finish(std::vector<uint8_t>& chunk) override {
        if (count == 0) return;
        chunk.insert(chunk.end(), first.begin(), first.end());
        laz_finish(e);
        chunk.insert(chunk.end(), e.bytes.begin(), e.bytes.end());
        count = 0;
    }
};

}  // namespace

std::unique_ptr<LazChunkDecoder> laz_pointwise_decoder(const LazInfo& info) {
    return std::make_unique<PointwiseDecoder>(info);
}

std::unique_ptr<LazChunkEncoder> laz_pointwise_encoder(const LazInfo& info) {
    return std::make_unique<PointwiseEncoder>(info);
}
