// The LAZ container: the `laszip encoded` VLR, the chunk table, and the reader and writer that
// stream the chunks one at a time through a compressor's chunk codec.
#include "laz.h"

#include "layered.h"

#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstring>

namespace {

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) { return get_u16(p) | (static_cast<uint32_t>(get_u16(p + 2)) << 16); }
uint64_t get_u64(const uint8_t* p) { return get_u32(p) | (static_cast<uint64_t>(get_u32(p + 4)) << 32); }
void put_u16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    put_u16(b, static_cast<uint16_t>(v));
    put_u16(b, static_cast<uint16_t>(v >> 16));
}
void put_u64(std::vector<uint8_t>& b, uint64_t v) {
    put_u32(b, static_cast<uint32_t>(v));
    put_u32(b, static_cast<uint32_t>(v >> 32));
}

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
    put_u16(b, info.compressor);
    put_u16(b, info.coder);
    b.push_back(info.version_major);
    b.push_back(info.version_minor);
    put_u16(b, info.version_revision);
    put_u32(b, info.options);
    put_u32(b, info.chunk_size);
    put_u64(b, static_cast<uint64_t>(info.special_evlr_count));
    put_u64(b, static_cast<uint64_t>(info.special_evlr_offset));
    put_u16(b, static_cast<uint16_t>(info.items.size()));
    for (const LazItem& i : info.items) {
        put_u16(b, i.type);
        put_u16(b, i.size);
        put_u16(b, i.version);
    }
    return b;
}

bool laz_parse_vlr(const uint8_t* data, size_t size, LazInfo& info, std::string& problem) {
    if (size < vlr_fixed_bytes) {
        problem = printed("its laszip VLR holds %zu bytes, fewer than the %zu of its fixed part", size, vlr_fixed_bytes);
        return false;
    }
    info.compressor = get_u16(data);
    info.coder = get_u16(data + 2);
    info.version_major = data[4];
    info.version_minor = data[5];
    info.version_revision = get_u16(data + 6);
    info.options = get_u32(data + 8);
    info.chunk_size = get_u32(data + 12);
    info.special_evlr_count = static_cast<int64_t>(get_u64(data + 16));
    info.special_evlr_offset = static_cast<int64_t>(get_u64(data + 24));
    const size_t count = get_u16(data + 32);
    if (size < vlr_fixed_bytes + vlr_item_bytes * count) {
        problem = printed("its laszip VLR lists %zu items in %zu bytes, which hold %zu", count, size,
                          (size - vlr_fixed_bytes) / vlr_item_bytes);
        return false;
    }
    info.items.clear();
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = data + vlr_fixed_bytes + vlr_item_bytes * i;
        info.items.push_back({get_u16(p), get_u16(p + 2), get_u16(p + 4)});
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
        errno = 0;
        if (at + vlr_header_bytes > data_offset || fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 ||
            std::fread(head, 1, sizeof head, file) != sizeof head) {
            problem = printed("its VLRs run past its point data (VLR %u of %u at byte %" PRIu64 ")", i + 1, vlr_count, at);
            return false;
        }
        const uint16_t length = get_u16(head + 20);
        if (at + vlr_header_bytes + length > data_offset) {
            problem = printed("its VLRs run past its point data (VLR %u of %u, %u bytes at byte %" PRIu64 ")",
                              i + 1, vlr_count, length, at);
            return false;
        }
        // The user id is 16 bytes, NUL-padded: "laszip encoded" and two NULs.
        if (std::memcmp(head + 2, laz_vlr_user_id, sizeof laz_vlr_user_id) == 0 &&
            get_u16(head + 18) == laz_vlr_record_id) {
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
    if (point_format >= 6) return laz_layered_info(point_format, record_length, info);
    if (point_format > 3 || record_length < las_record_size(point_format)) return false;
    info = LazInfo{};
    info.compressor = laz_pointwise_chunked;
    info.version_major = 3;
    info.version_minor = 4;
    info.version_revision = 3;
    info.items.push_back({laz_item_point10, 20, 2});
    if (point_format == 1 || point_format == 3) info.items.push_back({laz_item_gpstime11, 8, 2});
    if (point_format >= 2) info.items.push_back({laz_item_rgb12, 6, 2});
    const uint16_t extra = static_cast<uint16_t>(record_length - las_record_size(point_format));
    if (extra != 0) info.items.push_back({laz_item_byte, extra, 2});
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

std::unique_ptr<LazChunkEncoder> laz_chunk_encoder(const LazInfo& info, uint16_t) {
    if (info.compressor == laz_layered_chunked) return laz_layered_encoder(info);
    return laz_pointwise_encoder(info);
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

void laz_reader_open(LazReader& r, FILE* file, const char* filename, const LazInfo& info,
                     const LazPointData& data) {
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
    int64_t table = static_cast<int64_t>(get_u64(word));
    if (table == -1) {
        if (data.file_size < first_chunk + 8) corrupt(r.filename, "the file ends before its chunk table's position");
        read_at(file, r.filename, data.file_size - 8, word, 8);
        table = static_cast<int64_t>(get_u64(word));
    }
    if (table < static_cast<int64_t>(first_chunk) || static_cast<uint64_t>(table) + 8 > data.file_size)
        corrupt(r.filename, printed("its chunk table's position (%" PRId64 ") lies outside its point data "
                                    "(bytes %" PRIu64 " to %" PRIu64 ")", table, first_chunk, data.file_size));
    const uint64_t table_at = static_cast<uint64_t>(table);
    read_at(file, r.filename, table_at, word, 8);
    const uint32_t version = get_u32(word), count = get_u32(word + 4);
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
    // An entry takes at most 16 bytes of stream (two 32-bit values); more bytes are not needed.
    const uint64_t available = data.file_size - (table_at + 8);
    const size_t stream_size = static_cast<size_t>(std::min<uint64_t>(available, needed * 16 + 16));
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
}

void laz_read_records(LazReader& r, uint8_t* out, size_t count) {
    while (count > 0) {
        if (r.left_in_chunk == 0) {
            if (r.next_chunk >= r.chunks.size())
                corrupt(r.filename, "more records were asked for than the file holds");
            const LazChunk& c = r.chunks[r.next_chunk++];
            r.chunk_bytes.resize(static_cast<size_t>(c.size));
            read_at(r.file, r.filename, c.start, r.chunk_bytes.data(), r.chunk_bytes.size());
            if (!r.decoder->start(r.chunk_bytes.data(), r.chunk_bytes.size(), c.points))
                corrupt(r.filename, printed("chunk %zu of %zu (%" PRIu64 " bytes) is too short for its first record",
                                            r.next_chunk, r.chunks.size(), c.size));
            r.left_in_chunk = c.points;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>({count, r.left_in_chunk, 4096}));
        r.decoder->decode(out, n);
        out += n * r.data.record_length;
        count -= n;
        r.left_in_chunk -= n;
        if (r.decoder->overran() || (r.left_in_chunk == 0 && !r.decoder->finished_exactly()))
            corrupt(r.filename, printed("chunk %zu of %zu (%" PRIu64 " bytes from byte %" PRIu64 ") does not decode",
                                        r.next_chunk, r.chunks.size(), r.chunks[r.next_chunk - 1].size,
                                        r.chunks[r.next_chunk - 1].start));
    }
}

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

void laz_writer_open(LazWriter& w, FILE* file, const char* filename, const LazInfo& info,
                     uint16_t record_length) {
    w.file = file;
    w.filename = filename;
    w.info = info;
    w.record_length = record_length;
    w.in_chunk = 0;
    w.chunk_sizes.clear();
    w.chunk_points.clear();
    w.encoder = laz_chunk_encoder(info, record_length);
    errno = 0;
    const off_t here = ftello(file);
    if (here < 0) fatal_io("write", filename, file);
    w.data_offset = static_cast<uint64_t>(here);
    const uint8_t placeholder[8] = {};
    write_all(file, w.filename, placeholder, 8);
}

namespace {

void write_chunk(LazWriter& w) {
    w.chunk_bytes.clear();
    w.encoder->finish(w.chunk_bytes);
    write_all(w.file, w.filename, w.chunk_bytes.data(), w.chunk_bytes.size());
    w.chunk_sizes.push_back(w.chunk_bytes.size());
    w.chunk_points.push_back(w.in_chunk);
    w.in_chunk = 0;
}

}  // namespace

void laz_write_records(LazWriter& w, const uint8_t* records, size_t count) {
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, w.info.chunk_size - w.in_chunk));
        w.encoder->encode(records, n);
        records += n * w.record_length;
        count -= n;
        w.in_chunk += n;
        if (w.in_chunk == w.info.chunk_size) write_chunk(w);
    }
}

void laz_writer_finish(LazWriter& w) {
    if (w.in_chunk != 0) write_chunk(w);
    // No point at all: one empty chunk, as the reference's writer lists it.
    if (w.chunk_sizes.empty()) {
        w.chunk_sizes.push_back(0);
        w.chunk_points.push_back(0);
    }
    errno = 0;
    const off_t table = ftello(w.file);
    if (table < 0) fatal_io("write", w.filename.c_str(), w.file);
    std::vector<uint8_t> head;
    put_u32(head, 0);
    put_u32(head, static_cast<uint32_t>(w.chunk_sizes.size()));
    write_all(w.file, w.filename, head.data(), head.size());
    const std::vector<uint8_t> coded =
        laz_encode_chunk_table(w.chunk_sizes, w.chunk_points, w.info.chunk_size == laz_variable_chunks);
    write_all(w.file, w.filename, coded.data(), coded.size());
    std::vector<uint8_t> position;
    put_u64(position, static_cast<uint64_t>(table));
    errno = 0;
    if (fseeko(w.file, static_cast<off_t>(w.data_offset), SEEK_SET) != 0) fatal_io("write", w.filename.c_str(), w.file);
    write_all(w.file, w.filename, position.data(), position.size());
    errno = 0;
    if (fseeko(w.file, 0, SEEK_END) != 0) fatal_io("write", w.filename.c_str(), w.file);
}
