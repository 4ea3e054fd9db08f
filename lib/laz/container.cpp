// The LAZ container: the `laszip encoded` VLR, the chunk table, and the reader and writer that
// stream the chunks one at a time through a compressor's chunk codec.
#include "laz.h"

#include "fields.h"
#include "layered.h"

#include "Quorvex_LiDAR.h"

#include "support/work_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

namespace {

constexpr size_t vlr_header_bytes = 54;
constexpr size_t vlr_fixed_bytes = 34;
constexpr size_t vlr_item_bytes = 6;

const char* item_name(uint16_t type) {
    switch (type) {
    case laz_item_byte: return "extra bytes";
    case laz_item_point10: return "point10";
    case laz_item_gpstime11: return "GPS time 11";
    case laz_item_rgb12: return "RGB 12";
    case laz_item_wavepacket13: return "wave packet 13";
    case laz_item_point14: return "point14";
    case laz_item_rgb14: return "RGB 14";
    case laz_item_rgbnir14: return "RGB+NIR 14";
    case laz_item_wavepacket14: return "wave packet 14";
    case laz_item_byte14: return "extra bytes 14";
    default: return nullptr;
    }
}

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

[[noreturn]] void corrupt(const std::string& filename, const std::string& why) {
    fatal("\nFailed to decode %s: %s\n", filename.c_str(), why.c_str());
}

void read_at(FILE* f, const std::string& filename, uint64_t offset, uint8_t* to, size_t size) {
    checked_io("seek in", filename.c_str(), f, [&] { return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0; });
    checked_io("read", filename.c_str(), f, [&] { return size == 0 || std::fread(to, 1, size, f) == size; });
}

void write_all(FILE* f, const std::string& filename, const uint8_t* data, size_t size) {
    checked_io("write", filename.c_str(), f, [&] { return size == 0 || std::fwrite(data, 1, size, f) == size; });
}

}  // namespace

std::vector<uint8_t> laz_vlr_bytes(const LazInfo& info) {
    std::vector<uint8_t> b;
    laz_append<uint16_t>(b, info.compressor);
    laz_append<uint16_t>(b, info.coder);
    b.push_back(info.version_major);
    b.push_back(info.version_minor);
    laz_append<uint16_t>(b, info.version_revision);
    laz_append<uint32_t>(b, info.options);
    laz_append<uint32_t>(b, info.chunk_size);
    laz_append<uint64_t>(b, static_cast<uint64_t>(info.special_evlr_count));
    laz_append<uint64_t>(b, static_cast<uint64_t>(info.special_evlr_offset));
    laz_append<uint16_t>(b, static_cast<uint16_t>(info.items.size()));
    for (const LazItem& i : info.items) {
        laz_append<uint16_t>(b, i.type);
        laz_append<uint16_t>(b, i.size);
        laz_append<uint16_t>(b, i.version);
    }
    return b;
}

bool laz_parse_vlr(const uint8_t* data, size_t size, LazInfo& info, std::string& problem) {
    if (size < vlr_fixed_bytes) {
        problem = printed("its laszip VLR holds %zu bytes, fewer than the %zu of its fixed part", size, vlr_fixed_bytes);
        return false;
    }
    info.compressor = laz_load<uint16_t>(data);
    info.coder = laz_load<uint16_t>(data + 2);
    info.version_major = data[4];
    info.version_minor = data[5];
    info.version_revision = laz_load<uint16_t>(data + 6);
    info.options = laz_load<uint32_t>(data + 8);
    info.chunk_size = laz_load<uint32_t>(data + 12);
    info.special_evlr_count = static_cast<int64_t>(laz_load<uint64_t>(data + 16));
    info.special_evlr_offset = static_cast<int64_t>(laz_load<uint64_t>(data + 24));
    const size_t count = laz_load<uint16_t>(data + 32);
    if (size < vlr_fixed_bytes + vlr_item_bytes * count) {
        problem = printed("its laszip VLR lists %zu items in %zu bytes, which hold %zu", count, size,
                          (size - vlr_fixed_bytes) / vlr_item_bytes);
        return false;
    }
    info.items.clear();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = data + vlr_fixed_bytes + vlr_item_bytes * i;
        info.items.push_back({laz_load<uint16_t>(p), laz_load<uint16_t>(p + 2), laz_load<uint16_t>(p + 4)});
    }
    return true;
}

std::vector<uint8_t> laz_vlr_record(const LazInfo& info) {
    static const char description[] = "http://laszip.org";
    const std::vector<uint8_t> payload = laz_vlr_bytes(info);
    std::vector<uint8_t> r(vlr_header_bytes + payload.size(), 0);
    std::memcpy(&r[2], laz_vlr_user_id, sizeof laz_vlr_user_id - 1);
    r[18] = static_cast<uint8_t>(laz_vlr_record_id);
    r[19] = static_cast<uint8_t>(laz_vlr_record_id >> 8);
    r[20] = static_cast<uint8_t>(payload.size());
    r[21] = static_cast<uint8_t>(payload.size() >> 8);
    std::memcpy(&r[22], description, sizeof description - 1);
    std::memcpy(&r[vlr_header_bytes], payload.data(), payload.size());
    return r;
}

bool laz_find_vlr(FILE* file, uint32_t header_size, uint32_t vlr_count, uint64_t data_offset,
                  LazInfo& info, std::string& problem) {
    uint64_t at = header_size;
    for (uint32_t i = 0; i < vlr_count; ++i) {
        uint8_t head[vlr_header_bytes];
        if (at + vlr_header_bytes > data_offset || fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fread(head, 1, sizeof head, file) != sizeof head) {
            problem = printed("its VLRs run past its point data (VLR %u of %u at byte %" PRIu64 ")", i + 1, vlr_count, at);
            return false;
        }
        const uint16_t length = laz_load<uint16_t>(head + 20);
        if (at + vlr_header_bytes + length > data_offset) {
            problem = printed("its VLRs run past its point data (VLR %u of %u, %u bytes at byte %" PRIu64 ")",
                              i + 1, vlr_count, length, at);
            return false;
        }
        // The user id is 16 bytes, NUL-padded: "laszip encoded" and two NULs.
        if (std::memcmp(head + 2, laz_vlr_user_id, sizeof laz_vlr_user_id) == 0 &&
            laz_load<uint16_t>(head + 18) == laz_vlr_record_id) {
            std::vector<uint8_t> payload(length);
            if (length != 0 && std::fread(payload.data(), 1, length, file) != length) {
                problem = "its laszip VLR is cut short";
                return false;
            }
            return laz_parse_vlr(payload.data(), payload.size(), info, problem);
        }
        at += vlr_header_bytes + length;
    }
    problem = "it holds no laszip VLR";
    return false;
}

bool laz_info_for_format(uint8_t point_format, uint16_t record_length, LazInfo& info) {
    if ((point_format > 3 && point_format < 6) || point_format > 8 ||
        record_length < las_record_size(point_format))
        return false;
    const bool layered = point_format >= 6;
    const uint16_t version = layered ? 3 : 2;
    info = LazInfo{};
    info.compressor = layered ? laz_layered_chunked : laz_pointwise_chunked;
    info.version_major = 3;
    info.version_minor = 4;
    info.version_revision = 3;
    if (layered) {
        info.items.push_back({laz_item_point14, 30, version});
        if (point_format == 7) info.items.push_back({laz_item_rgb14, 6, version});
        if (point_format == 8) info.items.push_back({laz_item_rgbnir14, 8, version});
    } else {
        info.items.push_back({laz_item_point10, 20, version});
        if (point_format == 1 || point_format == 3) info.items.push_back({laz_item_gpstime11, 8, version});
        if (point_format >= 2) info.items.push_back({laz_item_rgb12, 6, version});
    }
    const uint16_t extra = static_cast<uint16_t>(record_length - las_record_size(point_format));
    if (extra != 0) info.items.push_back({layered ? laz_item_byte14 : laz_item_byte, extra, version});
    return true;
}

std::string laz_unsupported(const LazInfo& info, uint16_t record_length) {
    if (info.coder != 0) return printed("coder %u, which is not the arithmetic coder (0)", info.coder);
    switch (info.compressor) {
    case laz_pointwise_chunked:
    case laz_layered_chunked: break;
    case laz_none: return "compressor 0 (none) in a laszip VLR";
    case laz_pointwise: return "compressor 1 (LASzip 1.x, pointwise, without chunks)";
    default: return printed("compressor %u, which is unknown", info.compressor);
    }
    if (info.chunk_size == 0) return "chunks of 0 points";
    if (info.items.empty()) return "no items";
    if (info.compressor == laz_layered_chunked) return laz_layered_unsupported(info, record_length);
    uint32_t total = 0;
    for (const LazItem& i : info.items) {
        const char* name = item_name(i.type);
        if (name == nullptr) return printed("item type %u, which is unknown", i.type);
        static const uint16_t fixed_size[] = {0, 0, 0, 0, 0, 0, 20, 8, 6};
        const bool pointwise = i.type == laz_item_byte || (i.type >= laz_item_point10 && i.type <= laz_item_rgb12);
        if (i.type == laz_item_wavepacket13 || i.type == laz_item_wavepacket14)
            return printed("%s items (wave packet descriptors)", name);
        if (!pointwise) return printed("%s items, which compressor 2 does not hold", name);
        if (i.version != 1 && i.version != 2) return printed("%s items of version %u", name, i.version);
        if (i.type == laz_item_byte ? i.size == 0 : i.size != fixed_size[i.type])
            return printed("%s items of %u bytes", name, i.size);
        total += i.size;
    }
    if (total != record_length)
        return printed("items of %u bytes in all for records of %u bytes", total, record_length);
    return "";
}

std::unique_ptr<LazChunkDecoder> laz_chunk_decoder(const LazInfo& info, uint16_t) {
    if (info.compressor == laz_layered_chunked) return laz_layered_decoder(info);
    return laz_pointwise_decoder(info);
}

std::unique_ptr<LazChunkEncoder> laz_chunk_encoder(const LazInfo& info, uint16_t, bool in_lanes) {
    if (info.compressor == laz_layered_chunked) return laz_layered_encoder(info, in_lanes);
    return laz_pointwise_encoder(info);
}

unsigned laz_chunk_encoder_lanes(const LazInfo& info) {
    return info.compressor == laz_layered_chunked ? laz_layered_lanes : 1;
}

// ---------------------------------------------------------------------------------------------
// Chunk table
// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> laz_encode_chunk_table(const std::vector<uint64_t>& sizes,
                                            const std::vector<uint64_t>& points, bool variable) {
    LazRangeEncoder e;
    laz_start(e);
    LazResidualCoder ic = laz_residual_coder(32, 2, false);
    uint32_t last_points = 0, last_size = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (variable) {
            const uint32_t p = static_cast<uint32_t>(points[i]);
            laz_encode(e, ic, static_cast<int32_t>(last_points), static_cast<int32_t>(p), 0);
            last_points = p;
        }
        const uint32_t s = static_cast<uint32_t>(sizes[i]);
        laz_encode(e, ic, static_cast<int32_t>(last_size), static_cast<int32_t>(s), 1);
        last_size = s;
    }
    laz_finish(e);
    return e.bytes;
}

bool laz_decode_chunk_table(const uint8_t* data, size_t size, uint32_t count, bool variable,
                            std::vector<uint64_t>& sizes, std::vector<uint64_t>& points) {
    LazRangeDecoder d;
    laz_open(d, data, size);
    LazResidualCoder ic = laz_residual_coder(32, 2, true);
    int32_t last_points = 0, last_size = 0;
    sizes.clear();
    points.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (variable) last_points = laz_decode(d, ic, last_points, 0);
        last_size = laz_decode(d, ic, last_size, 1);
        if (!laz_consistent(d)) return false;
        points.push_back(static_cast<uint32_t>(last_points));
        sizes.push_back(static_cast<uint32_t>(last_size));
    }
    return true;
}

std::vector<uint8_t> laz_encode_chunk(const LazInfo& info, uint16_t record_length,
                                      const uint8_t* records, uint64_t points) {
    std::unique_ptr<LazChunkEncoder> e = laz_chunk_encoder(info, record_length);
    e->encode(records, points);
    std::vector<uint8_t> chunk;
    e->finish(chunk);
    return chunk;
}

bool laz_decode_chunk(const LazInfo& info, uint16_t record_length, const uint8_t* data,
                      size_t size, uint64_t points, uint8_t* out) {
    std::unique_ptr<LazChunkDecoder> d = laz_chunk_decoder(info, record_length);
    if (!d->start(data, size, points)) return false;
    d->decode(out, points);
    return d->finished_exactly();
}

// ---------------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint64_t no_fault = UINT64_MAX;

// The chunks queued for decoding, in order: the first is the one being handed out.
struct DecodeSlot {
    size_t chunk = 0;
    std::vector<uint8_t> bytes;    // the chunk as stored
    std::vector<uint8_t> records;  // decoded by the pool (pooled), or left to the reading thread
    bool pooled = false;
    bool started = true;         // false: the decoder refused the chunk's framing
    uint64_t fault_at = no_fault;  // the record whose decoding ran past the chunk's end, or the
                                   // last one when the bytes were not used exactly
    size_t cost = 0;             // bytes held in the ring
    size_t index = 0;            // among the slots made, which are never more than the ring's
    bool read_failed = false;    // the pool's read of the bytes failed: read again by the caller
    bool worked = false;         // the caller's work has run on the chunk's parts
    bool done = false;
};

}  // namespace

struct LazDecodePool {
    std::vector<std::unique_ptr<LazChunkDecoder>> decoders;  // one a thread, made there
    std::deque<std::unique_ptr<DecodeSlot>> ring;
    std::vector<std::unique_ptr<DecodeSlot>> spare;
    size_t slots = 0;    // at most this many chunks queued
    size_t bound = 0;    // and at most this many bytes
    size_t held = 0;     // bytes the ring holds
    size_t queued = 0;   // the next chunk to queue
    size_t made = 0;     // slots made
    // The caller's work on the parts of each chunk (laz_work_in_pool), and the parts a chunk has
    // at most; the pool runs it on the chunks it decodes once the caller is ready for it.
    std::function<void(size_t, uint8_t*, size_t)> part_work;
    size_t part_records = 0, parts = 1;
    std::atomic<bool> work_ready{false};
    WorkPool work;       // last: its threads are joined before the rest goes
};

namespace {

// A chunk decoded whole, as the reading thread would decode it in parts: where it would find
// the stream overrun (after a part that holds the fault's record), fault_at is that record.
void decode_slot(LazChunkDecoder& d, DecodeSlot& s, uint64_t points, uint16_t length) {
    s.fault_at = no_fault;
    s.started = d.start(s.bytes.data(), s.bytes.size(), points);
    if (!s.started) {
        s.fault_at = 0;
        return;
    }
    s.records.resize(static_cast<size_t>(points) * length);
    for (uint64_t done = 0; done < points;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(points - done, 4096));
        d.decode(s.records.data() + done * length, n);
        if (d.overran()) {
            // Which record ran past the end: decoded again one at a time up to it.
            d.start(s.bytes.data(), s.bytes.size(), points);
            uint64_t k = 0;
            for (; k < done + n; ++k) {
                d.decode(s.records.data() + k * length, 1);
                if (d.overran()) break;
            }
            s.fault_at = std::min(k, done + n - 1);
            return;
        }
        done += n;
    }
    if (!d.finished_exactly()) s.fault_at = points - 1;
}

// Queues the chunks after those queued, reading each one's bytes, while the ring has room.
void fill_ring(LazReader& r) {
    LazDecodePool& p = *r.pool;
    const uint16_t length = r.data.record_length;
    while (p.queued < r.chunks.size() && p.ring.size() < p.slots) {
        const LazChunk& c = r.chunks[p.queued];
        const uint64_t records = c.points * length;
        const bool pooled = records <= p.bound / 4;
        const size_t cost = static_cast<size_t>(c.size + (pooled ? records : 0));
        if (!p.ring.empty() && p.held + cost > p.bound) break;
        std::unique_ptr<DecodeSlot> slot;
        if (p.spare.empty()) {
            slot = std::make_unique<DecodeSlot>();
            slot->index = p.made++;
        } else {
            slot = std::move(p.spare.back());
            p.spare.pop_back();
        }
        DecodeSlot& s = *slot;
        s.chunk = p.queued;
        // Allocated here, filled there: a pool thread that allocates grows its own arena, and
        // 15 of them doing so at once queue on the process's memory map.
        s.bytes.resize(static_cast<size_t>(c.size));
        if (pooled) s.records.reserve(static_cast<size_t>(records));
        s.pooled = pooled;
        s.started = true;
        s.read_failed = false;
        s.fault_at = no_fault;
        s.cost = cost;
        s.worked = false;
        p.held += cost;
        if (pooled) {
            const uint64_t points = c.points, start = c.start;
            work_pool_queue(p.work, &s.done, [&r, &p, &s, points, start, length](unsigned t) {
                // The chunk's bytes are read here too (the reads took the calling thread a
                // fifth of its time at 15 threads); a failed read is the caller's to repeat.
                s.read_failed = pread_fully(fileno(r.file), s.bytes.data(), s.bytes.size(), start) != s.bytes.size();
                if (s.read_failed) return;
                // Each thread makes its own decoder, its models' tables with it, at its first
                // chunk: made here one after another they held up the first chunks.
                if (!p.decoders[t]) p.decoders[t] = laz_chunk_decoder(r.info, length);
                decode_slot(*p.decoders[t], s, points, length);
                // The parts before a fault are worked on; the fault ends the run at its part.
                if (!s.started || !p.work_ready.load(std::memory_order_acquire)) return;
                s.worked = true;
                for (uint64_t first = 0, part = 0; first < points && first < s.fault_at;
                     first += p.part_records, ++part)
                    p.part_work(s.index * p.parts + part, s.records.data() + first * length,
                                static_cast<size_t>(std::min<uint64_t>(p.part_records, points - first)));
            });
        } else {
            read_at(r.file, r.filename, c.start, s.bytes.data(), s.bytes.size());
            s.done = true;
        }
        p.ring.push_back(std::move(slot));
        ++p.queued;
    }
}

void release_front(LazReader& r) {
    LazDecodePool& p = *r.pool;
    p.held -= p.ring.front()->cost;
    p.spare.push_back(std::move(p.ring.front()));
    p.ring.pop_front();
    fill_ring(r);
}

// A chunk's fault: the threads are joined first, so that nothing runs on while the run ends.
[[noreturn]] void chunk_fault(LazReader& r, const std::string& why) {
    if (r.pool) work_pool_stop(r.pool->work);
    corrupt(r.filename, why);
}

// What the decoder refusing a chunk's framing means. A layered chunk stores its point count
// after its first record: when that count is not the one the header and the chunk table give
// the chunk, they disagree, and the message says so rather than blame the chunk's bytes.
[[noreturn]] void refused_chunk(LazReader& r, size_t index, const std::vector<uint8_t>& bytes) {
    const LazChunk& c = r.chunks[index];
    const uint16_t length = r.data.record_length;
    const bool variable = r.info.chunk_size == laz_variable_chunks;
    if (r.info.compressor == laz_layered_chunked && bytes.size() >= length + size_t{4}) {
        const uint32_t held = laz_load<uint32_t>(bytes.data() + length);
        if (held != c.points) {
            std::string given;
            if (variable)
                given = printed("its chunk table gives it %" PRIu64, c.points);
            else if (index + 1 == r.chunks.size())
                given = printed("its header's %" PRIu64 " points leave it %" PRIu64, r.data.point_count, c.points);
            else
                given = printed("chunks of %u points give it %u", r.info.chunk_size, r.info.chunk_size);
            chunk_fault(r, printed("chunk %zu of %zu holds %u points, where %s", index + 1, r.chunks.size(), held,
                                   given.c_str()));
        }
    }
    chunk_fault(r, printed("chunk %zu of %zu (%" PRIu64 " bytes) is too short for its first record", index + 1,
                           r.chunks.size(), c.size));
}

// A chunk whose stream does not decode. The last of fixed chunks gets its records from the
// header's count: the header may be the one that is wrong, and the message says what it gave.
[[noreturn]] void undecodable_chunk(LazReader& r, size_t index) {
    const LazChunk& c = r.chunks[index];
    std::string why = printed("chunk %zu of %zu (%" PRIu64 " bytes from byte %" PRIu64 ") does not decode", index + 1,
                              r.chunks.size(), c.size, c.start);
    if (r.info.chunk_size != laz_variable_chunks && index + 1 == r.chunks.size() && r.chunks.size() > 1)
        why += printed(" as the %" PRIu64 " points its header's %" PRIu64 " leave it", c.points, r.data.point_count);
    chunk_fault(r, why);
}

// Loads the next chunk: read and started on this thread, or (with the pool) waited for.
void load_chunk(LazReader& r) {
    if (r.next_chunk >= r.chunks.size()) corrupt(r.filename, "more records were asked for than the file holds");
    const size_t index = r.next_chunk++;
    const LazChunk& c = r.chunks[index];
    if (r.pool) {
        fill_ring(r);
        DecodeSlot& s = *r.pool->ring.front();
        work_pool_wait(r.pool->work, &s.done);
        if (s.read_failed) {
            // Read again here, where a failure ends the run with its reason, as with one thread;
            // read, the chunk is decoded here too.
            read_at(r.file, r.filename, c.start, s.bytes.data(), s.bytes.size());
            s.pooled = false;
        }
        if (s.pooled && !s.started) refused_chunk(r, index, s.bytes);
        if (!s.pooled) std::swap(r.chunk_bytes, s.bytes);
    } else {
        r.chunk_bytes.resize(static_cast<size_t>(c.size));
        read_at(r.file, r.filename, c.start, r.chunk_bytes.data(), r.chunk_bytes.size());
    }
    if ((!r.pool || !r.pool->ring.front()->pooled) && !r.decoder->start(r.chunk_bytes.data(), r.chunk_bytes.size(), c.points))
        refused_chunk(r, index, r.chunk_bytes);
    r.left_in_chunk = c.points;
}

// The one warning of a chunk table that holds more points than the header states: `held`
// points (or more than them, after "more than ") in `count` chunks.
void print_more_points(const LazReader& r, const char* at_least, uint64_t held, uint32_t count) {
    std::printf("\nWarning: %s holds %s%" PRIu64 " points in its %u chunks, more than the %" PRIu64
                " its header states: only those are read\n",
                r.filename.c_str(), at_least, held, count, r.data.point_count);
}

// The points the chunk table holds beyond the header's count, when it holds more: the table's
// entries past those the header needs are decoded only for this, when they can be there at all.
void warn_of_more_points(LazReader& r, uint32_t count, uint64_t needed, const std::vector<uint64_t>& points, const uint8_t* stream, size_t stream_size,
                         uint64_t first_chunk) {
    const LazPointData& data = r.data;
    if (r.info.chunk_size == laz_variable_chunks) {
        uint64_t total = 0;
        for (uint64_t p : points) total += p;
        if (total > data.point_count) print_more_points(r, "", total, count);
        return;
    }
    if (count <= needed) return;
    const uint64_t before_last = uint64_t{count - 1} * r.info.chunk_size;
    std::vector<uint64_t> all_sizes, all_points;
    uint32_t last = 0;
    bool known = false;
    if (r.info.compressor == laz_layered_chunked &&
        laz_decode_chunk_table(stream, stream_size, count, false, all_sizes, all_points)) {
        uint64_t at = first_chunk;
        for (size_t i = 0; i + 1 < all_sizes.size(); ++i) at += all_sizes[i];
        uint8_t word[4];
        if (all_sizes.back() >= data.record_length + uint64_t{4} && at + data.record_length + 4 <= data.file_size) {
            read_at(r.file, r.filename, at + data.record_length, word, 4);
            last = laz_load<uint32_t>(word);
            known = true;
        }
    }
    if (known) print_more_points(r, "", before_last + last, count);
    else print_more_points(r, "more than ", before_last, count);
}

}  // namespace

void LazPoolRelease::operator()(LazDecodePool* pool) const { delete pool; }

void laz_reader_open(LazReader& r, FILE* file, const char* filename, const LazInfo& info,
                     const LazPointData& data) {
    r.pool.reset();
    r.file = file;
    r.filename = filename;
    r.info = info;
    r.data = data;
    r.chunks.clear();
    r.next_chunk = 0;
    r.left_in_chunk = 0;
    const std::string refused = laz_unsupported(info, data.record_length);
    if (!refused.empty())
        fatal("\n%s holds LAZ this library does not decode: %s\n", filename, refused.c_str());
    r.decoder = laz_chunk_decoder(info, data.record_length);
    if (data.point_count == 0) return;

    // Where the table is: at OffsetToData, or (-1 there) in the file's last 8 bytes.
    const uint64_t first_chunk = data.offset + 8;
    if (first_chunk > data.file_size) corrupt(r.filename, "the file ends before its chunk table's position");
    uint8_t word[8];
    read_at(file, r.filename, data.offset, word, 8);
    int64_t table = static_cast<int64_t>(laz_load<uint64_t>(word));
    if (table == -1) {
        if (data.file_size < first_chunk + 8) corrupt(r.filename, "the file ends before its chunk table's position");
        read_at(file, r.filename, data.file_size - 8, word, 8);
        table = static_cast<int64_t>(laz_load<uint64_t>(word));
    }
    // A table past the end, where the points' chunks could have put it, is what a file cut
    // short shows: its size says so. (Chunks hold their records in at most about twice the
    // records' bytes, and a few bytes of framing each.)
    const double most_chunks = info.chunk_size == laz_variable_chunks
                                   ? static_cast<double>(data.point_count)
                                   : std::ceil(static_cast<double>(data.point_count) / info.chunk_size);
    const double chunks_at_most = static_cast<double>(data.point_count) * data.record_length * 2 + most_chunks * 1024;
    if (table >= static_cast<int64_t>(first_chunk) && static_cast<uint64_t>(table) + 8 > data.file_size &&
        static_cast<double>(static_cast<uint64_t>(table) - first_chunk) <= chunks_at_most)
        corrupt(r.filename, printed("the file is cut short (%" PRIu64 " bytes, where its chunk table at byte %" PRId64
                                    " needs %" PRIu64 " at least)",
                                    data.file_size, table, static_cast<uint64_t>(table) + 8));
    if (table < static_cast<int64_t>(first_chunk) || static_cast<uint64_t>(table) + 8 > data.file_size)
        corrupt(r.filename, printed("its chunk table's position (%" PRId64 ") lies outside its point data "
                                    "(bytes %" PRIu64 " to %" PRIu64 ")", table, first_chunk, data.file_size));
    const uint64_t table_at = static_cast<uint64_t>(table);
    read_at(file, r.filename, table_at, word, 8);
    const uint32_t version = laz_load<uint32_t>(word), count = laz_load<uint32_t>(word + 4);
    if (version != 0) corrupt(r.filename, printed("its chunk table is of version %u, not 0", version));

    // Only the entries the points need are decoded: for fixed chunks their number follows from
    // the header; for variable ones they stop once their counts reach the header's.
    const bool variable = info.chunk_size == laz_variable_chunks;
    const uint64_t needed = variable ? count : (data.point_count + info.chunk_size - 1) / info.chunk_size;
    if (count < needed)
        corrupt(r.filename, printed("its chunk table lists %u chunks, its %" PRIu64 " points need %" PRIu64,
                                    count, data.point_count, needed));
    // Every chunk the points need stores its first record whole, so the bytes before the table
    // bound how many there can be. Without the bound a few megabytes of table that decode to
    // billions of entries would be held in memory before any of them is checked.
    const uint64_t chunk_bytes = table_at - first_chunk;
    if (needed > chunk_bytes / data.record_length)
        corrupt(r.filename, printed("its %" PRIu64 " chunks, each holding a record of %u bytes at least, cannot fit "
                                    "in the %" PRIu64 " bytes before its chunk table",
                                    needed, data.record_length, chunk_bytes));
    // An entry takes at most 16 bytes of stream (two 32-bit values); more bytes are not needed,
    // but for the warning on a table that lists more chunks than the header needs.
    const uint64_t listed = count <= chunk_bytes / data.record_length ? count : needed;
    const uint64_t available = data.file_size - (table_at + 8);
    const size_t stream_size = static_cast<size_t>(std::min<uint64_t>(available, listed * 16 + 16));
    std::vector<uint8_t> stream(stream_size);
    read_at(file, r.filename, table_at + 8, stream.data(), stream_size);
    std::vector<uint64_t> sizes, points;
    if (!laz_decode_chunk_table(stream.data(), stream.size(), static_cast<uint32_t>(needed), variable, sizes, points))
        corrupt(r.filename, "its chunk table is cut short");

    uint64_t at = first_chunk, total = 0;
    for (size_t i = 0; i < sizes.size() && total < data.point_count; ++i) {
        LazChunk c;
        c.start = at;
        c.size = sizes[i];
        c.points = variable ? points[i] : std::min<uint64_t>(info.chunk_size, data.point_count - total);
        if (c.size > table_at - at)
            corrupt(r.filename, printed("chunk %zu of %zu (%" PRIu64 " bytes from byte %" PRIu64
                                        ") runs past the chunk table at byte %" PRIu64,
                                        i + 1, sizes.size(), c.size, at, table_at));
        at += c.size;
        total += c.points;
        if (c.points != 0) r.chunks.push_back(c);
    }
    if (total != data.point_count)
        corrupt(r.filename, printed("its chunk table counts %" PRIu64 " points, its header %" PRIu64,
                                    total, data.point_count));
    if (listed > needed || variable)
        warn_of_more_points(r, count, needed, points, stream.data(), stream.size(), first_chunk);

    const unsigned threads = work_threads();
    if (threads > 1 && r.chunks.size() > 1) {
        r.pool.reset(new LazDecodePool);
        LazDecodePool& p = *r.pool;
        p.decoders.resize(threads);
        p.slots = threads + 2;
        p.bound = laz_ring_bytes(threads);
        // Each thread's decoder goes with it: freed on the caller, in arenas of other threads,
        // fifteen of them took 2 ms. (The ring's buffers, freed by the threads a share each,
        // took longer than on the caller: the threads' unmapping queued on the memory map.)
        work_pool_start(p.work, threads, [&p](unsigned t) { p.decoders[t].reset(); });
        // The first chunks decode while the caller reads its raster and starts its output.
        fill_ring(r);
    }
}

namespace {

// The chunk lent to the caller by laz_next_records goes back to the ring.
void take_back(LazReader& r) {
    if (!r.front_lent) return;
    r.front_lent = false;
    release_front(r);
}

// The next records of the current chunk, at most `most` of them: lent where the pool decoded
// them (copied, they cost the calling thread 66 MB of copies for 2.2 million points), or
// decoded here into `buffer`. A fault shows in the part that holds its record. A lent chunk
// goes back to the ring at the next call (take_back).
size_t next_records(LazReader& r, uint8_t* buffer, size_t most, uint8_t** records, size_t* part, bool* worked) {
    take_back(r);
    *records = buffer;
    if (part != nullptr) *part = 0;
    if (worked != nullptr) *worked = false;
    if (most == 0) return 0;
    if (r.left_in_chunk == 0) load_chunk(r);
    const uint16_t length = r.data.record_length;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(most, r.left_in_chunk));
    const size_t index = r.next_chunk - 1;
    const uint64_t first = r.chunks[index].points - r.left_in_chunk;
    DecodeSlot* s = r.pool ? r.pool->ring.front().get() : nullptr;
    if (s != nullptr && part != nullptr && r.pool->part_work)
        *part = s->index * r.pool->parts + static_cast<size_t>(first / r.pool->part_records);
    if (s != nullptr && s->pooled) {
        if (s->fault_at >= first && s->fault_at < first + n) undecodable_chunk(r, index);
        *records = s->records.data() + first * length;
        if (worked != nullptr) *worked = s->worked;
    } else {
        for (size_t done = 0; done < n;) {
            const size_t k = std::min<size_t>(n - done, 4096);
            r.decoder->decode(buffer + done * length, k);
            done += k;
            if (r.decoder->overran() || (r.left_in_chunk == done && !r.decoder->finished_exactly()))
                undecodable_chunk(r, index);
        }
    }
    r.left_in_chunk -= n;
    r.front_lent = r.pool && r.left_in_chunk == 0;
    return n;
}

}  // namespace

void laz_read_records(LazReader& r, uint8_t* out, size_t count) {
    const uint16_t length = r.data.record_length;
    while (count > 0) {
        uint8_t* at = nullptr;
        const size_t n = next_records(r, out, count, &at, nullptr, nullptr);
        if (at != out) std::memcpy(out, at, n * length);
        out += n * length;
        count -= n;
    }
    // Copied: nothing is lent, and the chunk's slot can take the next one now.
    take_back(r);
}

size_t laz_work_in_pool(LazReader& r, size_t records, std::function<void(size_t, uint8_t*, size_t)> work) {
    if (!r.pool || records == 0) return 0;
    LazDecodePool& p = *r.pool;
    uint64_t most = 0;
    for (const LazChunk& c : r.chunks) most = std::max(most, c.points);
    p.part_records = records;
    p.parts = static_cast<size_t>((most + records - 1) / records);
    p.part_work = std::move(work);
    return p.slots * p.parts;  // the work starts at the next laz_next_records
}

size_t laz_next_records(LazReader& r, uint8_t* buffer, size_t most, uint8_t** records, size_t* part, bool* worked) {
    // The caller is ready for the work by its first call: from here on the pool runs it, on the
    // chunks queued before too (those it has not decoded yet).
    if (r.pool && r.pool->part_work) r.pool->work_ready.store(true, std::memory_order_release);
    return next_records(r, buffer, most, records, part, worked);
}

void laz_reader_stop(LazReader& r) {
    r.pool.reset();
    r.front_lent = false;
}

std::vector<uint8_t> laz_first_records(const LazReader& r) {
    const size_t length = r.data.record_length;
    std::vector<uint8_t> records(r.chunks.size() * length);
    size_t got = 0;
    for (const LazChunk& c : r.chunks) {
        if (c.size < length || pread_fully(fileno(r.file), records.data() + got * length, length, c.start) != length)
            break;
        ++got;
    }
    records.resize(got * length);
    return records;
}

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

namespace {

// A chunk's records on their way to the pool, and its bytes once encoded. The pool encodes the
// records as they are gathered, a job at a time in each of the encoder's lanes, so that when the
// last of them comes little of the chunk is left to encode (the last chunks of a run come with
// its last input chunks).
struct EncodeLane {
    size_t encoded = 0;     // records the lane has encoded: its job's
    size_t handed = 0;      // records handed over at its last job queued: the gatherer's
    bool encoding = false;  // under the slot's lock: a job is on the lane, and takes what comes
};

struct EncodeSlot {
    std::vector<uint8_t> records;  // room for a whole chunk: never moved while gathering
    std::unique_ptr<LazChunkEncoder> encoder;  // the slot's, in lanes, made by its first job
    std::once_flag made;
    std::vector<EncodeLane> lanes;
    std::mutex lock;               // over the lanes' `encoding` and the three below
    size_t gathered = 0;           // records handed over
    bool closed = false;           // they are all the chunk's
    unsigned lanes_left = 0;       // lanes yet to encode the closed chunk to its end
    uint64_t points = 0;
    std::vector<uint8_t> bytes;
    bool done = false;             // set under the pool's lock once the bytes are made
};

}  // namespace

struct LazEncodePool {
    std::unique_ptr<EncodeSlot> filling;           // the chunk being gathered
    std::deque<std::unique_ptr<EncodeSlot>> ring;  // queued, in the file's order
    std::vector<std::unique_ptr<EncodeSlot>> spare;
    size_t slots = 0;
    WorkPool work;  // last: its threads are joined before the rest goes
};

void LazPoolRelease::operator()(LazEncodePool* pool) const { delete pool; }

namespace {

uint64_t position_in(FILE* f, const std::string& filename) {
    off_t at = -1;
    checked_io("write", filename.c_str(), f, [&] { return (at = ftello(f)) >= 0; });
    return static_cast<uint64_t>(at);
}

void seek_in(FILE* f, const std::string& filename, off_t at, int whence) {
    checked_io("write", filename.c_str(), f, [&] { return fseeko(f, at, whence) == 0; });
}

void write_chunk_bytes(LazWriter& w, const std::vector<uint8_t>& bytes, uint64_t points) {
    write_all(w.file, w.filename, bytes.data(), bytes.size());
    w.chunk_sizes.push_back(bytes.size());
    w.chunk_points.push_back(points);
}

void write_chunk(LazWriter& w) {
    w.chunk_bytes.clear();
    w.encoder->finish(w.chunk_bytes);
    write_chunk_bytes(w, w.chunk_bytes, w.in_chunk);
    w.in_chunk = 0;
}

// Writes the oldest queued chunk once it is encoded.
void write_front(LazWriter& w) {
    LazEncodePool& p = *w.pool;
    EncodeSlot& s = *p.ring.front();
    work_pool_wait(p.work, &s.done);
    write_chunk_bytes(w, s.bytes, s.points);
    p.spare.push_back(std::move(p.ring.front()));
    p.ring.pop_front();
}

// The next chunk to gather, a spare one or a new one, with room for a chunk's records exactly
// (growing as they come would hold up to twice as much).
void take_filling(LazWriter& w) {
    LazEncodePool& p = *w.pool;
    if (p.spare.empty()) {
        p.filling = std::make_unique<EncodeSlot>();
        EncodeSlot& s = *p.filling;
        s.records.reserve(size_t{w.info.chunk_size} * w.record_length);
        s.lanes.resize(laz_chunk_encoder_lanes(w.info));
    } else {
        p.filling = std::move(p.spare.back());
        p.spare.pop_back();
    }
    EncodeSlot& s = *p.filling;
    s.records.clear();
    s.done = false;
    const std::lock_guard<std::mutex> held(s.lock);
    for (EncodeLane& l : s.lanes) l = EncodeLane{};
    s.gathered = 0;
    s.closed = false;
    s.lanes_left = static_cast<unsigned>(s.lanes.size());
}

// A job on a lane of a chunk: encodes what has been handed over until it has caught up; the
// last lane to reach the end of the whole chunk makes its bytes.
void encode_handed(LazWriter& w, LazEncodePool& p, EncodeSlot& s, unsigned lane) {
    // As the decoders: made on the pool's threads (made on the gathering thread, they held it
    // up), by whichever lane comes first.
    std::call_once(s.made, [&] { s.encoder = laz_chunk_encoder(w.info, w.record_length, true); });
    EncodeLane& l = s.lanes[lane];
    for (;;) {
        size_t gathered;
        {
            const std::lock_guard<std::mutex> held(s.lock);
            gathered = s.gathered;
            if (gathered == l.encoded) {
                // Caught up with a chunk still gathering: what comes next starts a job of its own.
                if (!s.closed) {
                    l.encoding = false;
                    return;
                }
                if (--s.lanes_left != 0) return;
                break;  // the last lane through the whole chunk
            }
        }
        s.encoder->encode_lane(lane, s.records.data() + l.encoded * w.record_length, gathered - l.encoded);
        l.encoded = gathered;
    }
    s.bytes.clear();
    s.encoder->finish(s.bytes);
    work_pool_signal(p.work, &s.done);
}

// Hands the records gathered so far to the pool: a job is started on each lane unless one is on
// it already, or (the chunk still open) fewer than a step have come since its last one.
void hand_over(LazWriter& w, bool closing) {
    LazEncodePool& p = *w.pool;
    EncodeSlot& s = *p.filling;
    const size_t gathered = s.records.size() / w.record_length;
    const size_t step = std::max<size_t>(1, w.info.chunk_size / 8);  // records before a job is started on them
    static_assert(laz_layered_lanes <= 32, "a bit for each lane");
    uint32_t start = 0;  // a bit for each lane to start a job on
    {
        const std::lock_guard<std::mutex> held(s.lock);
        s.gathered = gathered;
        s.closed = closing;
        for (unsigned lane = 0; lane < s.lanes.size(); ++lane) {
            EncodeLane& l = s.lanes[lane];
            if (l.encoding || (!closing && gathered - l.handed < step)) continue;
            l.encoding = true;
            l.handed = gathered;
            start |= 1u << lane;
        }
    }
    for (unsigned lane = 0; lane < s.lanes.size(); ++lane)
        if (start & 1u << lane)
            work_pool_queue(p.work, nullptr, [&w, &p, &s, lane](unsigned) { encode_handed(w, p, s, lane); });
}

// Closes the gathered chunk and queues it for writing, and a new one is gathered; the oldest
// are written while the ring is full.
void queue_chunk(LazWriter& w) {
    LazEncodePool& p = *w.pool;
    p.filling->points = w.in_chunk;
    w.in_chunk = 0;
    hand_over(w, true);
    p.ring.push_back(std::move(p.filling));
    // The chunks encoded already are written now rather than when the ring is full: their
    // slots are gathered into again while their pages are still the process's (a fresh slot's
    // 1.5 MiB of records are taken from the kernel a page at a time, on this thread).
    while (!p.ring.empty() && (p.ring.size() >= p.slots || work_pool_done(p.work, &p.ring.front()->done)))
        write_front(w);
    take_filling(w);
}

}  // namespace

void laz_writer_open(LazWriter& w, FILE* file, const char* filename, const LazInfo& info,
                     uint16_t record_length) {
    w.pool.reset();
    w.file = file;
    w.filename = filename;
    w.info = info;
    w.record_length = record_length;
    w.in_chunk = 0;
    w.chunk_sizes.clear();
    w.chunk_points.clear();
    w.encoder = laz_chunk_encoder(info, record_length);
    w.data_offset = position_in(file, w.filename);
    const uint8_t placeholder[8] = {};
    write_all(file, w.filename, placeholder, 8);

    // Fixed chunks of a size the ring holds a few of go through the pool.
    const unsigned threads = work_threads();
    const uint64_t chunk_records = uint64_t{info.chunk_size} * record_length;
    if (threads > 1 && info.chunk_size != laz_variable_chunks && chunk_records <= laz_ring_bytes(threads) / 4) {
        w.pool.reset(new LazEncodePool);
        LazEncodePool& p = *w.pool;
        p.slots = std::min<size_t>(threads + 2, laz_ring_bytes(threads) / chunk_records);
        take_filling(w);
        work_pool_start(p.work, threads);
    }
}

void laz_write_records(LazWriter& w, const uint8_t* records, size_t count) {
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, w.info.chunk_size - w.in_chunk));
        if (w.pool)
            w.pool->filling->records.insert(w.pool->filling->records.end(), records, records + n * w.record_length);
        else
            w.encoder->encode(records, n);
        records += n * w.record_length;
        count -= n;
        w.in_chunk += n;
        if (w.in_chunk == w.info.chunk_size) {
            if (w.pool)
                queue_chunk(w);
            else
                write_chunk(w);
        } else if (w.pool) {
            hand_over(w, false);
        }
    }
}

void laz_writer_finish(LazWriter& w) {
    if (w.pool) {
        if (w.in_chunk != 0) queue_chunk(w);
        while (!w.pool->ring.empty()) write_front(w);
        w.pool.reset();
    } else if (w.in_chunk != 0) {
        write_chunk(w);
    }
    // No point at all: one empty chunk, as the reference's writer lists it.
    if (w.chunk_sizes.empty()) {
        w.chunk_sizes.push_back(0);
        w.chunk_points.push_back(0);
    }
    const uint64_t table = position_in(w.file, w.filename);
    std::vector<uint8_t> head;
    laz_append<uint32_t>(head, 0);
    laz_append<uint32_t>(head, static_cast<uint32_t>(w.chunk_sizes.size()));
    write_all(w.file, w.filename, head.data(), head.size());
    const std::vector<uint8_t> coded =
        laz_encode_chunk_table(w.chunk_sizes, w.chunk_points, w.info.chunk_size == laz_variable_chunks);
    write_all(w.file, w.filename, coded.data(), coded.size());
    std::vector<uint8_t> position;
    laz_append<uint64_t>(position, table);
    seek_in(w.file, w.filename, static_cast<off_t>(w.data_offset), SEEK_SET);
    write_all(w.file, w.filename, position.data(), position.size());
    seek_in(w.file, w.filename, 0, SEEK_END);
}
