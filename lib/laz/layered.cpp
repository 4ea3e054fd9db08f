// The layered chunks of LAZ for LAS 1.4 points: the point14, RGB 14, NIR 14 and byte14 items at
// version 3, decoded and encoded.
//
// The writers this must agree with bit for bit have a few habits that look like slips but are
// the format now, and both sides here keep them:
//
// - The items after point14 learn the scanner channel only on the points where it switches (and
//   on a chunk's first point). On every other point they are told channel 0, so a run of points
//   of channel 2 codes its colours through channel 2's models at the switch and through channel
//   0's after it.
// - When such an item moves to a channel it has used before in the chunk, it keeps predicting
//   from, and writing back to, the last value of the channel it came from for that one point.
// - A layer whose field never changes within the chunk is left empty (size 0). The encoder
//   codes every point into every layer all the same and drops the layer at the end; the decoder
//   then repeats the last value. The channel, returns and X Y layer and the Z layer are always
//   written, and the RGB layer whenever a colour is not grey (its symbol says so even when the
//   colour has not changed).
//
// One difference, on purpose: the writers tell a new GPS time by comparing doubles, so a time of
// -0 after +0 (or +0 after -0) counts as unchanged and comes back with the other sign. Here a
// time changes when its bits do too, so every record comes back as written; any other records
// code to the writers' bytes.
#include "layered.h"

#include "fields.h"

#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

// What a record holds after its 30 bytes of point14.
struct LazLayeredItems {
    bool rgb = false;          // RGB 14 (formats 7 and 8)
    bool nir = false;          // NIR 14 (format 8, after the RGB)
    uint32_t extra_bytes = 0;  // byte14, one layer each
};

constexpr uint32_t laz_point14_size = 30;
constexpr uint32_t laz_point14_layers = 9;

uint32_t laz_layered_record_length(const LazLayeredItems& items) {
    return laz_point14_size + (items.rgb ? 6u : 0u) + (items.nir ? 2u : 0u) + items.extra_bytes;
}
uint32_t laz_layered_layer_count(const LazLayeredItems& items) {
    return laz_point14_layers + (items.rgb ? 1u : 0u) + (items.nir ? 1u : 0u) + items.extra_bytes;
}

// The items of an info that laz_layered_unsupported() accepts.
LazLayeredItems items_of(const LazInfo& info) {
    LazLayeredItems items;
    for (const LazItem& i : info.items) {
        if (i.type == laz_item_rgb14 || i.type == laz_item_rgbnir14) items.rgb = true;
        if (i.type == laz_item_rgbnir14) items.nir = true;
        if (i.type == laz_item_byte14) items.extra_bytes = i.size;
    }
    return items;
}

// ---------------------------------------------------------------------------------------------
// The point14 record, unpacked
// ---------------------------------------------------------------------------------------------

struct Point14 {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t return_number;      // 0 to 15
    uint8_t number_of_returns;  // 0 to 15
    uint8_t flags;              // classification flags (bits 0-3), scan direction (4), edge (5)
    uint8_t channel;            // scanner channel, 0 to 3
    uint8_t classification;
    uint8_t user_data;
    uint16_t scan_angle;        // the bits of the i16
    uint16_t point_source;
    uint64_t gps;               // the bits of the f64
};

Point14 unpack_point14(const uint8_t* p) {
    Point14 q;
    q.x = laz_load<int32_t>(p);
    q.y = laz_load<int32_t>(p + 4);
    q.z = laz_load<int32_t>(p + 8);
    q.intensity = laz_load<uint16_t>(p + 12);
    q.return_number = p[14] & 0x0F;
    q.number_of_returns = p[14] >> 4;
    q.flags = static_cast<uint8_t>((p[15] & 0x0F) | ((p[15] >> 2) & 0x30));
    q.channel = (p[15] >> 4) & 3;
    q.classification = p[16];
    q.user_data = p[17];
    q.scan_angle = laz_load<uint16_t>(p + 18);
    q.point_source = laz_load<uint16_t>(p + 20);
    q.gps = laz_load<uint64_t>(p + 22);
    return q;
}

void pack_point14(const Point14& q, uint8_t* p) {
    laz_store(p, q.x);
    laz_store(p + 4, q.y);
    laz_store(p + 8, q.z);
    laz_store(p + 12, q.intensity);
    p[14] = static_cast<uint8_t>(q.return_number | (q.number_of_returns << 4));
    p[15] = static_cast<uint8_t>((q.flags & 0x0F) | (q.channel << 4) | ((q.flags & 0x30) << 2));
    p[16] = q.classification;
    p[17] = q.user_data;
    laz_store(p + 18, q.scan_angle);
    laz_store(p + 20, q.point_source);
    laz_store(p + 22, q.gps);
}

// ---------------------------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------------------------

// X and Y are predicted per class of (number of returns, return number): single returns, first
// of few, first of many, last, intermediate and so on, six classes in all.
constexpr uint8_t return_class[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
    {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};  // [number of returns][return number]

// Z is predicted per distance of the return from the last one, 7 and more alike.
inline uint32_t return_level(uint32_t n, uint32_t r) { return std::min(n > r ? n - r : r - n, 7u); }

// ---------------------------------------------------------------------------------------------
// Point14: the state of one scanner channel
// ---------------------------------------------------------------------------------------------

struct Point14Channel {
    bool used = false;
    bool gps_changed = false;  // at this channel's last point
    Point14 last{};
    int32_t last_z[8] = {};
    uint16_t last_intensity[8] = {};
    LazMedian5 dx_median[12], dy_median[12];
    LazGpsCoder gps;

    LazAlphabetModel changed[8];
    LazAlphabetModel channel_step, return_step;
    LazModelSet<16> returns_of, return_of;
    LazModelSet<64> classification, flags, user_data;
    LazResidualCoder dx, dy, z, intensity, scan_angle, point_source;
};

enum Point14Layer : uint32_t { XY, Z, CLASS, FLAGS, INTENSITY, SCAN_ANGLE, USER_DATA, POINT_SOURCE, GPS };
constexpr uint32_t all_point14_layers = (1u << laz_point14_layers) - 1;

// A channel's models as every chunk starts them, for the point14 layers in `layers` (a bit each;
// the others' stay empty). Each chunk copies them rather than making them anew: the copy reuses
// the buffers of the last chunk's and skips working out the distributions (for COPC files,
// whose chunks may hold a few points each, that set-up is most of the cost).
void make_point14_models(Point14Channel& c, bool decoding, uint32_t layers) {
    if (layers & 1u << XY) {
        for (LazAlphabetModel& m : c.changed) m = laz_alphabet(128, decoding);
        c.channel_step = laz_alphabet(3, decoding);
        c.return_step = laz_alphabet(13, decoding);
        c.dx = laz_residual_coder(32, 2, decoding);
        c.dy = laz_residual_coder(32, 22, decoding);
    }
    if (layers & 1u << Z) c.z = laz_residual_coder(32, 20, decoding);
    if (layers & 1u << INTENSITY) c.intensity = laz_residual_coder(16, 4, decoding);
    if (layers & 1u << SCAN_ANGLE) c.scan_angle = laz_residual_coder(16, 2, decoding);
    if (layers & 1u << POINT_SOURCE) c.point_source = laz_residual_coder(16, 1, decoding);
    if (layers & 1u << GPS) c.gps = laz_gps_coder(false, decoding);
}

// Fresh models, and last values from `from`: the chunk's first point, or the last point of the
// channel the point stream switches from.
void start_point14_channel(Point14Channel& c, const Point14& from, const Point14Channel& fresh) {
    c.used = true;
    c.gps_changed = false;
    c.last = from;
    std::fill(std::begin(c.last_z), std::end(c.last_z), from.z);
    std::fill(std::begin(c.last_intensity), std::end(c.last_intensity), from.intensity);
    for (LazMedian5& m : c.dx_median) m = LazMedian5{};
    for (LazMedian5& m : c.dy_median) m = LazMedian5{};
    laz_gps_restart(c.gps, fresh.gps, from.gps);

    std::copy(std::begin(fresh.changed), std::end(fresh.changed), std::begin(c.changed));
    c.channel_step = fresh.channel_step;
    c.return_step = fresh.return_step;
    laz_forget(c.returns_of);
    laz_forget(c.return_of);
    laz_forget(c.classification);
    laz_forget(c.flags);
    laz_forget(c.user_data);
    c.dx = fresh.dx;
    c.dy = fresh.dy;
    c.z = fresh.z;
    c.intensity = fresh.intensity;
    c.scan_angle = fresh.scan_angle;
    c.point_source = fresh.point_source;
}

// The context of the changed-values symbol: whether the last point was a first return, a last
// return, and had a new GPS time.
inline uint32_t change_context(const Point14Channel& c) {
    return (c.last.return_number == 1 ? 1u : 0u) |
           (c.last.return_number >= c.last.number_of_returns ? 2u : 0u) | (c.gps_changed ? 4u : 0u);
}

// The changed-values symbol's bits.
constexpr uint32_t changed_return_plus = 1, changed_return_minus = 2, changed_returns = 4,
                   changed_scan_angle = 8, changed_gps = 16, changed_point_source = 32,
                   changed_channel = 64;

inline uint32_t y_context(const Point14Channel& c, uint32_t n) {
    return (n == 1 ? 1u : 0u) | (std::min(c.dx.last_class, 20u) & ~1u);
}
inline uint32_t z_context(const Point14Channel& c, uint32_t n) {
    return (n == 1 ? 1u : 0u) | (std::min((c.dx.last_class + c.dy.last_class) / 2, 18u) & ~1u);
}
inline uint32_t class_context(const Point14Channel& c, uint32_t n, uint32_t r) {
    return (r == 1 && r >= n ? 1u : 0u) | ((c.last.classification & 0x1Fu) << 1);
}
inline uint32_t intensity_context(bool gps_change, uint32_t n, uint32_t r) {
    return (gps_change ? 1u : 0u) | (r >= n ? 2u : 0u) | (r == 1 ? 4u : 0u);
}

// ---------------------------------------------------------------------------------------------
// The other items: the last value and models of one channel
// ---------------------------------------------------------------------------------------------

struct RgbChannel {
    bool used = false;
    uint16_t last[3] = {};
    LazRgbModels models;
};
struct NirChannel {
    bool used = false;
    uint16_t last = 0;
    LazAlphabetModel changed;  // 2 bits: low byte, high byte
    LazAlphabetModel diff[2];
};
struct BytesChannel {
    bool used = false;
    std::vector<uint8_t> last;
    std::vector<LazAlphabetModel> diff;  // one a byte
};

void make_models(RgbChannel& c, bool decoding) { c.models = laz_rgb_models(decoding); }
void make_models(NirChannel& c, bool decoding) {
    c.changed = laz_alphabet(4, decoding);
    for (LazAlphabetModel& m : c.diff) m = laz_alphabet(256, decoding);
}
void make_models(BytesChannel& c, bool decoding) {
    for (LazAlphabetModel& m : c.diff) m = laz_alphabet(256, decoding);
}

// Fresh models (copied from `fresh`), and the last value from `from`.
void start_channel(RgbChannel& c, const uint16_t* from, const RgbChannel& fresh) {
    c.used = true;
    std::copy(from, from + 3, c.last);
    c.models = fresh.models;
}
void start_channel(NirChannel& c, const uint16_t* from, const NirChannel& fresh) {
    c.used = true;
    c.last = *from;
    c.changed = fresh.changed;
    std::copy(std::begin(fresh.diff), std::end(fresh.diff), std::begin(c.diff));
}
void start_channel(BytesChannel& c, const uint8_t* from, const BytesChannel& fresh) {
    c.used = true;
    c.last.assign(from, from + fresh.diff.size());
    c.diff = fresh.diff;
}

// Which channel's last value an item predicts from at a point of context `context`: its
// current one, or on a switch to a channel unused so far in the chunk, that channel, started
// from the current one's value. A switch to a channel used before keeps the current one's value
// for this point (the writers' way). `current` becomes `context`.
template <typename Channel> auto& last_of(Channel (&channels)[4], uint32_t& current, uint32_t context,
                                          const Channel& fresh) {
    auto* last = &channels[current].last;
    if (context != current) {
        current = context;
        Channel& c = channels[context];
        if (!c.used) {
            if constexpr (std::is_same_v<Channel, BytesChannel>) start_channel(c, last->data(), fresh);
            else if constexpr (std::is_same_v<Channel, RgbChannel>) start_channel(c, *last, fresh);
            else start_channel(c, last, fresh);
            last = &c.last;
        }
    }
    return *last;
}

// ---------------------------------------------------------------------------------------------
// The state of a chunk's items
// ---------------------------------------------------------------------------------------------

// Every model as a chunk starts it, made once for the file.
struct FreshModels {
    LazAlphabetModel s16, s64, s256;  // the lazily made ones
    Point14Channel point;
    RgbChannel rgb;
    NirChannel nir;
    BytesChannel bytes;
};

struct LazLayeredState {
    LazLayeredItems items;
    FreshModels fresh;
    Point14Channel point[4];
    uint32_t point_current = 0;
    RgbChannel rgb[4];
    uint32_t rgb_current = 0;
    NirChannel nir[4];
    uint32_t nir_current = 0;
    BytesChannel bytes[4];
    uint32_t bytes_current = 0;
};

// The models of the point14 layers in `layers`, and with `others` those of the items after it.
void init_state(LazLayeredState& s, const LazLayeredItems& items, bool decoding,
                uint32_t layers = all_point14_layers, bool others = true) {
    s.items = items;
    FreshModels& f = s.fresh;
    f.s16 = laz_alphabet(16, decoding);
    f.s64 = laz_alphabet(64, decoding);
    f.s256 = laz_alphabet(256, decoding);
    make_point14_models(f.point, decoding, layers);
    if (!others) return;
    if (items.rgb) make_models(f.rgb, decoding);
    if (items.nir) make_models(f.nir, decoding);
    f.bytes.diff.resize(items.extra_bytes);
    make_models(f.bytes, decoding);
}

// Starts every item's state from the chunk's first record.
void start_chunk(LazLayeredState& s, const uint8_t* first) {
    const Point14 p = unpack_point14(first);
    const uint32_t channel = p.channel;
    for (Point14Channel& c : s.point) c.used = false;
    start_point14_channel(s.point[channel], p, s.fresh.point);
    s.point_current = channel;
    const uint8_t* rest = first + laz_point14_size;
    if (s.items.rgb) {
        for (RgbChannel& c : s.rgb) c.used = false;
        uint16_t rgb[3];
        std::memcpy(rgb, rest, 6);
        start_channel(s.rgb[channel], rgb, s.fresh.rgb);
        s.rgb_current = channel;
        rest += 6;
    }
    if (s.items.nir) {
        for (NirChannel& c : s.nir) c.used = false;
        const uint16_t nir = laz_load<uint16_t>(rest);
        start_channel(s.nir[channel], &nir, s.fresh.nir);
        s.nir_current = channel;
        rest += 2;
    }
    if (s.items.extra_bytes != 0) {
        for (BytesChannel& c : s.bytes) c.used = false;
        start_channel(s.bytes[channel], rest, s.fresh.bytes);
        s.bytes_current = channel;
    }
}

// ---------------------------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------------------------

struct LayeredDecoder final : LazChunkDecoder {
    LazLayeredState s;
    std::vector<LazRangeDecoder> layers;  // in the chunk's order; a layer of size 0 is not started
    std::vector<uint32_t> sizes;
    const uint8_t* first = nullptr;  // the chunk's first record, as stored
    uint64_t points = 0, decoded = 0;
    bool whole = false;    // the layers take up the rest of the chunk exactly
    bool corrupt = false;  // a code no writer makes was read

    explicit LayeredDecoder(const LazInfo& info) {
        init_state(s, items_of(info), true);
        layers.resize(laz_layered_layer_count(s.items));
        sizes.resize(laz_layered_layer_count(s.items));
    }
    bool start(const uint8_t* data, size_t size, uint64_t count) override;
    void decode(uint8_t* out, size_t count) override;
    bool overran() const override;
    bool finished_exactly() const override;
};

// Decodes one point's point14 into `out`; returns the context the other items take.
uint32_t decode_point14(LayeredDecoder& dec, uint8_t* out) {
    LazLayeredState& s = dec.s;
    LazRangeDecoder* L = dec.layers.data();
    const std::vector<uint32_t>& size = dec.sizes;
    Point14Channel& prev = s.point[s.point_current];
    const uint32_t changed = laz_decode(L[XY], prev.changed[change_context(prev)]);
    uint32_t context = 0;
    Point14Channel* cp = &prev;
    if (changed & changed_channel) {
        const uint32_t channel = (s.point_current + laz_decode(L[XY], prev.channel_step) + 1) & 3;
        cp = &s.point[channel];
        if (!cp->used) start_point14_channel(*cp, prev.last, s.fresh.point);
        cp->last.channel = static_cast<uint8_t>(channel);
        s.point_current = context = channel;
    }
    Point14Channel& c = *cp;
    Point14& p = c.last;
    const bool gps_change = (changed & changed_gps) != 0;

    uint32_t n = p.number_of_returns;
    uint32_t r = p.return_number;
    if (changed & changed_returns) n = laz_decode(L[XY], laz_model(c.returns_of, n, s.fresh.s16));
    switch (changed & 3) {
    case changed_return_plus: r = (r + 1) & 15; break;
    case changed_return_minus: r = (r + 15) & 15; break;
    case changed_return_plus | changed_return_minus:
        if (gps_change) r = laz_decode(L[XY], laz_model(c.return_of, r, s.fresh.s16));
        else r = (r + laz_decode(L[XY], c.return_step) + 2) & 15;
        break;
    default: break;
    }
    p.number_of_returns = static_cast<uint8_t>(n);
    p.return_number = static_cast<uint8_t>(r);

    const uint32_t xy = (static_cast<uint32_t>(return_class[n][r]) << 1) | (gps_change ? 1u : 0u);
    const int32_t dx = laz_decode(L[XY], c.dx, laz_median(c.dx_median[xy]), n == 1 ? 1 : 0);
    p.x = static_cast<int32_t>(static_cast<uint32_t>(p.x) + static_cast<uint32_t>(dx));
    laz_add(c.dx_median[xy], dx);
    const int32_t dy = laz_decode(L[XY], c.dy, laz_median(c.dy_median[xy]), y_context(c, n));
    p.y = static_cast<int32_t>(static_cast<uint32_t>(p.y) + static_cast<uint32_t>(dy));
    laz_add(c.dy_median[xy], dy);

    if (size[Z] != 0) {
        const uint32_t level = return_level(n, r);
        p.z = laz_decode(L[Z], c.z, c.last_z[level], z_context(c, n));
        c.last_z[level] = p.z;
    }
    if (size[CLASS] != 0)
        p.classification = static_cast<uint8_t>(
            laz_decode(L[CLASS], laz_model(c.classification, class_context(c, n, r), s.fresh.s256)));
    if (size[FLAGS] != 0)
        p.flags = static_cast<uint8_t>(laz_decode(L[FLAGS], laz_model(c.flags, p.flags, s.fresh.s64)));
    if (size[INTENSITY] != 0) {
        const uint32_t ctx = intensity_context(gps_change, n, r);
        p.intensity = static_cast<uint16_t>(laz_decode(L[INTENSITY], c.intensity, c.last_intensity[ctx], ctx >> 1));
        c.last_intensity[ctx] = p.intensity;
    }
    if ((changed & changed_scan_angle) && size[SCAN_ANGLE] != 0)
        p.scan_angle = static_cast<uint16_t>(laz_decode(
            L[SCAN_ANGLE], c.scan_angle, static_cast<int16_t>(p.scan_angle), gps_change ? 1 : 0));
    if (size[USER_DATA] != 0)
        p.user_data = static_cast<uint8_t>(laz_decode(L[USER_DATA], laz_model(c.user_data, p.user_data / 4, s.fresh.s256)));
    if ((changed & changed_point_source) && size[POINT_SOURCE] != 0)
        p.point_source = static_cast<uint16_t>(laz_decode(L[POINT_SOURCE], c.point_source, p.point_source, 0));
    if (gps_change && size[GPS] != 0) {
        if (!laz_decode_gps(L[GPS], c.gps, p.gps)) dec.corrupt = true;
    }
    c.gps_changed = gps_change;
    pack_point14(p, out);
    return context;
}

void decode_rgb(LazLayeredState& s, LazRangeDecoder& d, uint32_t context, uint8_t* out) {
    uint16_t* last = last_of(s.rgb, s.rgb_current, context, s.fresh.rgb);
    uint16_t rgb[3];
    laz_code_rgb(LazDecoding{d}, s.rgb[context].models, last, rgb);
    std::copy(rgb, rgb + 3, last);
    std::memcpy(out, rgb, 6);
}

void decode_nir(LazLayeredState& s, LazRangeDecoder& d, uint32_t context, uint8_t* out) {
    uint16_t& last = last_of(s.nir, s.nir_current, context, s.fresh.nir);
    NirChannel& c = s.nir[context];
    const uint32_t sym = laz_decode(d, c.changed);
    uint16_t nir = last;
    if (sym & 1) nir = static_cast<uint16_t>((nir & 0xFF00) | static_cast<uint8_t>(laz_decode(d, c.diff[0]) + (last & 0xFF)));
    if (sym & 2) nir = static_cast<uint16_t>((nir & 0x00FF) | static_cast<uint8_t>(laz_decode(d, c.diff[1]) + (last >> 8)) << 8);
    last = nir;
    laz_store(out, nir);
}

void decode_bytes(LayeredDecoder& dec, uint32_t context, uint8_t* out) {
    LazLayeredState& s = dec.s;
    std::vector<uint8_t>& last = last_of(s.bytes, s.bytes_current, context, s.fresh.bytes);
    BytesChannel& c = s.bytes[context];
    const uint32_t first = laz_point14_layers + (s.items.rgb ? 1 : 0) + (s.items.nir ? 1 : 0);
    for (uint32_t i = 0; i < s.items.extra_bytes; ++i) {
        if (dec.sizes[first + i] != 0)
            last[i] = static_cast<uint8_t>(last[i] + laz_decode(dec.layers[first + i], c.diff[i]));
        out[i] = last[i];
    }
}

bool LayeredDecoder::start(const uint8_t* data, size_t size, uint64_t count) {
    const uint32_t length = laz_layered_record_length(s.items);
    const uint32_t n = laz_layered_layer_count(s.items);
    const uint64_t head = uint64_t{length} + 4 + 4 * uint64_t{n};
    if (count == 0 || size < head || laz_load<uint32_t>(data + length) != count) return false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sizes[i] = laz_load<uint32_t>(data + length + 4 + 4 * i);
        total += sizes[i];
    }
    if (total > size - head) return false;
    whole = total == size - head;
    // The X Y layer is read from the second point on, written or not: one left empty runs dry.
    const uint8_t* at = data + head;
    for (uint32_t i = 0; i < n; ++i) {
        if (sizes[i] != 0 || i == XY) laz_open(layers[i], at, sizes[i]);
        at += sizes[i];
    }
    first = data;
    points = count;
    decoded = 0;
    corrupt = false;
    return true;
}

void LayeredDecoder::decode(uint8_t* out, size_t count) {
    const uint32_t length = laz_layered_record_length(s.items);
    const uint32_t rgb_layer = laz_point14_layers;
    const uint32_t nir_layer = rgb_layer + (s.items.rgb ? 1 : 0);
    for (; count > 0; --count, out += length, ++decoded) {
        if (decoded == 0) {
            std::memcpy(out, first, length);
            start_chunk(s, first);
            continue;
        }
        const uint32_t context = decode_point14(*this, out);
        uint32_t at = laz_point14_size;
        // An empty layer: every record holds the first one's value.
        if (s.items.rgb) {
            if (sizes[rgb_layer] != 0) decode_rgb(s, layers[rgb_layer], context, out + at);
            else std::memcpy(out + at, first + at, 6);
            at += 6;
        }
        if (s.items.nir) {
            if (sizes[nir_layer] != 0) decode_nir(s, layers[nir_layer], context, out + at);
            else std::memcpy(out + at, first + at, 2);
            at += 2;
        }
        if (s.items.extra_bytes != 0) decode_bytes(*this, context, out + at);
    }
}

bool LayeredDecoder::overran() const {
    for (size_t i = 0; i < layers.size(); ++i)
        if ((sizes[i] != 0 || i == XY) && layers[i].missing != 0) return true;
    return false;
}

bool LayeredDecoder::finished_exactly() const {
    if (decoded != points || !whole || corrupt || overran()) return false;
    for (size_t i = 0; i < layers.size(); ++i) {
        const LazRangeDecoder& d = layers[i];
        if ((sizes[i] != 0 || i == XY) && !laz_used_exactly(d)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Encoder
// ---------------------------------------------------------------------------------------------

// A lane of a chunk's encoding: the layers it codes, and the state it codes them with. A chunk
// encoded on one thread has one lane for every layer; through the pool (laz_chunk_encoder's
// in_lanes) two, each going through every record for its own layers, on two threads at once.
// Every lane keeps the last values, channels and changes the contexts are made of. A lane's
// layers, and whether each one's field changed in the chunk, are its own: lanes that shared
// them wrote to the same cache lines at every symbol.
struct alignas(64) EncoderLane {
    uint32_t point_layers = all_point14_layers;  // the point14 layers it codes, a bit each
    bool others = true;                          // and the items' after point14
    LazLayeredState s;
    std::vector<LazRangeEncoder> layers;  // in the chunk's order; the lane codes its own
    std::vector<bool> changed;            // whether the layer's field changed in the chunk
    uint32_t count = 0;  // records the lane has been given in the chunk
};

// The lanes: X Y with Z (Z's contexts are the classes of X's and Y's residuals), and the other
// fields with the items after point14. (Three lanes, the other fields split in two, measured no
// faster than two.)
constexpr uint32_t lane_point_layers[laz_layered_lanes] = {
    1u << XY | 1u << Z,
    all_point14_layers & ~(1u << XY | 1u << Z),
};

struct LayeredEncoder final : LazChunkEncoder {
    LazLayeredItems items;
    std::vector<EncoderLane> lane;
    std::vector<uint8_t> first;      // the chunk's first record

    LayeredEncoder(const LazInfo& info, bool in_lanes) : items(items_of(info)) {
        lane.resize(in_lanes ? laz_layered_lanes : 1);
        for (size_t l = 0; l < lane.size(); ++l) {
            EncoderLane& e = lane[l];
            if (in_lanes) {
                e.point_layers = lane_point_layers[l];
                e.others = l + 1 == laz_layered_lanes;
            }
            init_state(e.s, items, false, e.point_layers, e.others);
            e.layers.resize(laz_layered_layer_count(items));
            e.changed.resize(laz_layered_layer_count(items));
        }
    }
    // The lane that codes the layer.
    EncoderLane& lane_of(uint32_t layer) {
        for (EncoderLane& e : lane)
            if (codes(e, layer)) return e;
        return lane[0];
    }
    bool codes(const EncoderLane& e, uint32_t layer) const {
        return layer < laz_point14_layers ? (e.point_layers >> layer & 1) != 0 : e.others;
    }
    void encode(const uint8_t* records, size_t n) override {
        for (unsigned l = 0; l < lane.size(); ++l) encode_lane(l, records, n);
    }
    void encode_lane(unsigned l, const uint8_t* records, size_t n) override;
    void finish(std::vector<uint8_t>& chunk) override;
};

// Whether two GPS times differ. The writers compare them as doubles (so NaN always differs);
// +0 and -0 compare equal there but are kept apart here, so that every record comes back as
// it went in.
inline bool gps_differ(uint64_t a, uint64_t b) {
    double x, y;
    std::memcpy(&x, &a, 8);
    std::memcpy(&y, &b, 8);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"
    return x != y || a != b;
#pragma GCC diagnostic pop
}

// Codes one point's point14 into the lane's layers; returns the context the other items take.
uint32_t encode_point14(EncoderLane& lane, const Point14& q) {
    LazLayeredState& s = lane.s;
    LazRangeEncoder* L = lane.layers.data();
    std::vector<bool>& layer_changed = lane.changed;
    const uint32_t codes = lane.point_layers;
    Point14Channel& prev = s.point[s.point_current];
    const uint32_t channel = q.channel;
    Point14Channel& c = s.point[channel];
    const Point14& old = c.used ? c.last : prev.last;

    const bool gps_change = gps_differ(q.gps, old.gps);
    const uint32_t n = q.number_of_returns, r = q.return_number;
    const uint32_t last_n = old.number_of_returns, last_r = old.return_number;
    const bool plus_one = r == ((last_r + 1) & 15);
    const bool minus_one = r == ((last_r + 15) & 15);
    const bool other = r != last_r && !plus_one && !minus_one;
    const uint32_t changed = (plus_one || other ? changed_return_plus : 0) |
                             (minus_one || other ? changed_return_minus : 0) |
                             (n != last_n ? changed_returns : 0) |
                             (q.scan_angle != old.scan_angle ? changed_scan_angle : 0) |
                             (gps_change ? changed_gps : 0) |
                             (q.point_source != old.point_source ? changed_point_source : 0) |
                             (channel != s.point_current ? changed_channel : 0);
    if (codes & 1u << XY) {
        laz_encode(L[XY], prev.changed[change_context(prev)], changed);
        if (changed & changed_channel) laz_encode(L[XY], prev.channel_step, (channel - s.point_current - 1) & 3);
    }
    if (!c.used) start_point14_channel(c, prev.last, s.fresh.point);

    if (codes & 1u << XY) {
        if (n != last_n) laz_encode(L[XY], laz_model(c.returns_of, last_n, s.fresh.s16), n);
        if (other) {
            if (gps_change) laz_encode(L[XY], laz_model(c.return_of, last_r, s.fresh.s16), r);
            else laz_encode(L[XY], c.return_step, (r - last_r - 2) & 15);
        }
        const uint32_t xy = (static_cast<uint32_t>(return_class[n][r]) << 1) | (gps_change ? 1u : 0u);
        const int32_t dx = static_cast<int32_t>(static_cast<uint32_t>(q.x) - static_cast<uint32_t>(c.last.x));
        laz_encode(L[XY], c.dx, laz_median(c.dx_median[xy]), dx, n == 1 ? 1 : 0);
        laz_add(c.dx_median[xy], dx);
        const int32_t dy = static_cast<int32_t>(static_cast<uint32_t>(q.y) - static_cast<uint32_t>(c.last.y));
        laz_encode(L[XY], c.dy, laz_median(c.dy_median[xy]), dy, y_context(c, n));
        laz_add(c.dy_median[xy], dy);
    }

    if (codes & 1u << Z) {
        const uint32_t level = return_level(n, r);
        laz_encode(L[Z], c.z, c.last_z[level], q.z, z_context(c, n));
        c.last_z[level] = q.z;
    }

    if (codes & 1u << CLASS) {
        if (q.classification != c.last.classification) layer_changed[CLASS] = true;
        laz_encode(L[CLASS], laz_model(c.classification, class_context(c, n, r), s.fresh.s256), q.classification);
    }

    if (codes & 1u << FLAGS) {
        if (q.flags != c.last.flags) layer_changed[FLAGS] = true;
        laz_encode(L[FLAGS], laz_model(c.flags, c.last.flags, s.fresh.s64), q.flags);
    }

    if (codes & 1u << INTENSITY) {
        const uint32_t ctx = intensity_context(gps_change, n, r);
        if (q.intensity != c.last.intensity) layer_changed[INTENSITY] = true;
        laz_encode(L[INTENSITY], c.intensity, c.last_intensity[ctx], q.intensity, ctx >> 1);
        c.last_intensity[ctx] = q.intensity;
    }

    if ((codes & 1u << SCAN_ANGLE) && (changed & changed_scan_angle)) {
        layer_changed[SCAN_ANGLE] = true;
        laz_encode(L[SCAN_ANGLE], c.scan_angle, static_cast<int16_t>(c.last.scan_angle),
                         static_cast<int16_t>(q.scan_angle), gps_change ? 1 : 0);
    }

    if (codes & 1u << USER_DATA) {
        if (q.user_data != c.last.user_data) layer_changed[USER_DATA] = true;
        laz_encode(L[USER_DATA], laz_model(c.user_data, c.last.user_data / 4, s.fresh.s256), q.user_data);
    }

    if ((codes & 1u << POINT_SOURCE) && (changed & changed_point_source)) {
        layer_changed[POINT_SOURCE] = true;
        laz_encode(L[POINT_SOURCE], c.point_source, c.last.point_source, q.point_source, 0);
    }
    if ((codes & 1u << GPS) && gps_change) {
        layer_changed[GPS] = true;
        laz_encode_gps(L[GPS], c.gps, q.gps);
    }

    const uint32_t context = (changed & changed_channel) ? channel : 0;
    s.point_current = channel;
    c.gps_changed = gps_change;
    c.last = q;
    return context;
}

void encode_rgb(EncoderLane& lane, uint32_t layer, uint32_t context, const uint8_t* in) {
    LazLayeredState& s = lane.s;
    uint16_t* last = last_of(s.rgb, s.rgb_current, context, s.fresh.rgb);
    uint16_t rgb[3];
    std::memcpy(rgb, in, 6);
    if (laz_code_rgb(LazEncoding{lane.layers[layer]}, s.rgb[context].models, last, rgb) != 0) lane.changed[layer] = true;
    std::copy(rgb, rgb + 3, last);
}

void encode_nir(EncoderLane& lane, uint32_t layer, uint32_t context, const uint8_t* in) {
    LazLayeredState& s = lane.s;
    LazRangeEncoder& e = lane.layers[layer];
    uint16_t& last = last_of(s.nir, s.nir_current, context, s.fresh.nir);
    NirChannel& c = s.nir[context];
    const uint16_t nir = laz_load<uint16_t>(in);
    const uint32_t sym = ((nir ^ last) & 0x00FF ? 1u : 0u) | ((nir ^ last) & 0xFF00 ? 2u : 0u);
    if (sym != 0) lane.changed[layer] = true;
    laz_encode(e, c.changed, sym);
    if (sym & 1) laz_encode(e, c.diff[0], static_cast<uint8_t>((nir & 0xFF) - (last & 0xFF)));
    if (sym & 2) laz_encode(e, c.diff[1], static_cast<uint8_t>((nir >> 8) - (last >> 8)));
    last = nir;
}

void encode_bytes(EncoderLane& lane, uint32_t first_layer, uint32_t context, const uint8_t* in) {
    LazLayeredState& s = lane.s;
    std::vector<uint8_t>& last = last_of(s.bytes, s.bytes_current, context, s.fresh.bytes);
    BytesChannel& c = s.bytes[context];
    for (uint32_t i = 0; i < s.items.extra_bytes; ++i) {
        const uint8_t diff = static_cast<uint8_t>(in[i] - last[i]);
        laz_encode(lane.layers[first_layer + i], c.diff[i], diff);
        if (diff != 0) {
            lane.changed[first_layer + i] = true;
            last[i] = in[i];
        }
    }
}

void LayeredEncoder::encode_lane(unsigned l, const uint8_t* records, size_t n) {
    EncoderLane& e = lane[l];
    const uint32_t length = laz_layered_record_length(items);
    const uint32_t rgb_layer = laz_point14_layers;
    const uint32_t nir_layer = rgb_layer + (items.rgb ? 1 : 0);
    const uint32_t bytes_layer = nir_layer + (items.nir ? 1 : 0);
    for (; n > 0; --n, records += length, ++e.count) {
        if (e.count == 0) {
            if (l == 0) first.assign(records, records + length);
            for (uint32_t i = 0; i < e.layers.size(); ++i)
                if (codes(e, i)) {
                    laz_start(e.layers[i]);
                    e.changed[i] = i == XY || i == Z;
                }
            start_chunk(e.s, records);
            continue;
        }
        const uint32_t context = encode_point14(e, unpack_point14(records));
        if (!e.others) continue;
        uint32_t at = laz_point14_size;
        if (items.rgb) {
            encode_rgb(e, rgb_layer, context, records + at);
            at += 6;
        }
        if (items.nir) {
            encode_nir(e, nir_layer, context, records + at);
            at += 2;
        }
        if (items.extra_bytes != 0) encode_bytes(e, bytes_layer, context, records + at);
    }
}

void LayeredEncoder::finish(std::vector<uint8_t>& chunk) {
    const uint32_t count = lane[0].count;
    if (count == 0) return;
    chunk.insert(chunk.end(), first.begin(), first.end());
    laz_append(chunk, count);
    const uint32_t n = laz_layered_layer_count(items);
    for (uint32_t i = 0; i < n; ++i) {
        EncoderLane& e = lane_of(i);
        if (e.changed[i]) laz_finish(e.layers[i]);
        laz_append(chunk, e.changed[i] ? static_cast<uint32_t>(e.layers[i].bytes.size()) : 0);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const EncoderLane& e = lane_of(i);
        if (e.changed[i]) chunk.insert(chunk.end(), e.layers[i].bytes.begin(), e.layers[i].bytes.end());
    }
    for (EncoderLane& e : lane) e.count = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The items
// ---------------------------------------------------------------------------------------------

std::string laz_layered_unsupported(const LazInfo& info, uint16_t record_length) {
    struct Known {
        uint16_t type, size;  // size 0: any but 0
        const char* name;
    };
    static const Known known[] = {{laz_item_point14, 30, "point14"},
                                  {laz_item_rgb14, 6, "RGB 14"},
                                  {laz_item_rgbnir14, 8, "RGB+NIR 14"},
                                  {laz_item_byte14, 0, "extra bytes 14"}};
    // The order a record's fields come in: point14 first, the colour next, extra bytes last.
    size_t next = 0;
    uint32_t total = 0;
    char text[128];
    for (const LazItem& i : info.items) {
        if (i.type == laz_item_wavepacket14 || i.type == laz_item_wavepacket13) return "wave packet items (wave packet descriptors)";
        size_t k = 0;
        while (k < std::size(known) && known[k].type != i.type) ++k;
        if (k == std::size(known)) {
            std::snprintf(text, sizeof text, "item type %u in layered chunks", i.type);
            return text;
        }
        const size_t place = k == 0 ? 0 : k == 3 ? 2 : 1;
        if (place < next || (k == 0) != (total == 0)) {
            std::snprintf(text, sizeof text, "%s items out of their place in layered chunks", known[k].name);
            return text;
        }
        next = place + 1;
        if (i.version != 3) {
            std::snprintf(text, sizeof text, "%s items of version %u", known[k].name, i.version);
            return text;
        }
        if (known[k].size != 0 ? i.size != known[k].size : i.size == 0) {
            std::snprintf(text, sizeof text, "%s items of %u bytes", known[k].name, i.size);
            return text;
        }
        total += i.size;
    }
    if (total != record_length) {
        std::snprintf(text, sizeof text, "items of %u bytes in all for records of %u bytes", total, record_length);
        return text;
    }
    return "";
}

std::unique_ptr<LazChunkDecoder> laz_layered_decoder(const LazInfo& info) {
    return std::make_unique<LayeredDecoder>(info);
}

std::unique_ptr<LazChunkEncoder> laz_layered_encoder(const LazInfo& info, bool in_lanes) {
    return std::make_unique<LayeredEncoder>(info, in_lanes);
}
