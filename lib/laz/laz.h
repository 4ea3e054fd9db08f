// LAZ: the compressed form of LAS point records, as the library reads and writes it.
//
// Internal to the library: the block reader and writer of the interface are built on it, and its
// tests call it directly. The layout of a LAZ file's point data:
//
//   the `laszip encoded` VLR (user id "laszip encoded", record 22204) says how the records are
//   coded: the compressor (2 = pointwise and chunked, 3 = layered and chunked), the coder (0 =
//   arithmetic), the writer's version, the chunk size (0xFFFFFFFF: chunks of any size, each
//   point count in the table) and the items that make up a record, in order, each a type, a
//   size in bytes and a version;
//
//   at OffsetToData an i64, the chunk table's position (-1: the position is in the file's last
//   8 bytes); then the chunks one after another; then the chunk table: a u32 version (0), a u32
//   chunk count and, through the range coder and a 32-bit residual coder of two contexts
//   (coder.h), each chunk's point count (variable chunks only, context 0) and byte size
//   (context 1), each predicted by the one before.
//
//   A chunk's first record is stored as it is; the coder's stream for the others follows, all
//   items through one coder (compressor 2) or each item's layers in streams of their own
//   (compressor 3). Every model starts afresh in each chunk.
//
// Memory stays flat: one chunk's bytes are held at a time, and records are decoded straight
// into the caller's block.
#ifndef QUORVEX_LAZ_H
#define QUORVEX_LAZ_H

#include "coder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The VLR's identity.
inline constexpr char laz_vlr_user_id[] = "laszip encoded";
inline constexpr uint16_t laz_vlr_record_id = 22204;
inline constexpr uint32_t laz_variable_chunks = 0xFFFFFFFFu;
inline constexpr uint32_t laz_default_chunk_size = 50000;

enum LazCompressor : uint16_t { laz_none = 0, laz_pointwise = 1, laz_pointwise_chunked = 2, laz_layered_chunked = 3 };

enum LazItemType : uint16_t {
    laz_item_byte = 0,
    laz_item_point10 = 6,
    laz_item_gpstime11 = 7,
    laz_item_rgb12 = 8,
    laz_item_wavepacket13 = 9,
    laz_item_point14 = 10,
    laz_item_rgb14 = 11,
    laz_item_rgbnir14 = 12,
    laz_item_wavepacket14 = 13,
    laz_item_byte14 = 14,
};

struct LazItem {
    uint16_t type = 0;
    uint16_t size = 0;
    uint16_t version = 0;
};

// The `laszip encoded` VLR's payload.
struct LazInfo {
    uint16_t compressor = laz_pointwise_chunked;
    uint16_t coder = 0;
    uint8_t version_major = 0;
    uint8_t version_minor = 0;
    uint16_t version_revision = 0;
    uint32_t options = 0;
    uint32_t chunk_size = laz_default_chunk_size;
    int64_t special_evlr_count = -1;
    int64_t special_evlr_offset = -1;
    std::vector<LazItem> items;
};

// The payload's bytes: 34 fixed, then 6 an item.
std::vector<uint8_t> laz_vlr_bytes(const LazInfo& info);
// Parses a payload; false (and why, in `problem`) when it is too short for its item count.
bool laz_parse_vlr(const uint8_t* data, size_t size, LazInfo& info, std::string& problem);

// The whole VLR: its 54-byte header (reserved 0, user id, record id, the payload's length, the
// description "http://laszip.org" as the reference writer sets it) and the payload.
std::vector<uint8_t> laz_vlr_record(const LazInfo& info);

// Finds and parses the laszip VLR among the `vlr_count` VLRs that start at `header_size` in
// `file` and must end by `data_offset`. False, with why in `problem` ("it holds no laszip VLR",
// "its VLRs run past its point data (...)", or what laz_parse_vlr says), when there is none to
// use. The file's position is left undefined.
bool laz_find_vlr(FILE* file, uint32_t header_size, uint32_t vlr_count, uint64_t data_offset,
                  LazInfo& info, std::string& problem);

// The items a writer of compressor 2 (version 2 items) sets for point format 0 to 3 with
// `record_length` bytes a record, or of compressor 3 (version 3 items) for formats 6 to 8, and
// the writer's version and chunk size as the reference's writer gives them (3.4r3, chunks of
// 50000). False when the format or length do not fit.
bool laz_info_for_format(uint8_t point_format, uint16_t record_length, LazInfo& info);

// What the LAS header says of the point data.
struct LazPointData {
    uint64_t offset = 0;         // OffsetToData: the chunk table's position is stored here
    uint64_t point_count = 0;
    uint16_t record_length = 0;
    uint64_t file_size = 0;
};

// Why a file's LAZ cannot be decoded here ("" when it can): the compressor, the coder, an item
// or an item version this codec does not handle, or items whose sizes do not make up a record.
std::string laz_unsupported(const LazInfo& info, uint16_t record_length);

// ---------------------------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------------------------

struct LazChunk {
    uint64_t start = 0;  // byte offset in the file
    uint64_t size = 0;   // bytes
    uint64_t points = 0;
};

// A compressor's chunk codec: the items' state within one chunk. The pointwise one is in
// pointwise.cpp; laz_chunk_decoder() and laz_chunk_encoder() pick by the compressor.
struct LazChunkDecoder {
    virtual ~LazChunkDecoder() = default;
    // Starts a chunk of `points` records (at least 1) stored in [data, data + size), which stays
    // valid until the chunk is done. False when the chunk is too short for its framing.
    virtual bool start(const uint8_t* data, size_t size, uint64_t points) = 0;
    // The chunk's next `count` records, into out.
    virtual void decode(uint8_t* out, size_t count) = 0;
    // Whether the decoding has asked for bytes past the chunk's end: a stream that lies. The
    // reader checks it every few thousand records, so that a corrupt chunk claiming millions of
    // records is refused soon rather than decoded to the end.
    virtual bool overran() const = 0;
    // After the chunk's last record: whether its bytes were used exactly, no more, no fewer.
    virtual bool finished_exactly() const = 0;
};

struct LazChunkEncoder {
    virtual ~LazChunkEncoder() = default;
    // Adds `count` records to the chunk being built (the first one of a chunk is stored as it is).
    virtual void encode(const uint8_t* records, size_t count) = 0;
    // Appends the finished chunk's bytes to `chunk` and starts the next chunk afresh.
    virtual void finish(std::vector<uint8_t>& chunk) = 0;
    // An encoder made in lanes codes a chunk in laz_chunk_encoder_lanes() parts that may run at
    // once, on other threads: each lane is given every record of the chunk, in order
    // (encode_lane), one call at a time for each lane, and finish() follows once every lane has
    // had them all. encode() gives them to every lane in turn.
    virtual void encode_lane(unsigned lane, const uint8_t* records, size_t count) {
        (void)lane;
        encode(records, count);
    }
};

// A codec for what laz_unsupported() accepts (a fault of the caller otherwise).
std::unique_ptr<LazChunkDecoder> laz_chunk_decoder(const LazInfo& info, uint16_t record_length);
// With in_lanes, a layered chunk is coded in two lanes (X Y and Z, the rest); a pointwise one,
// a single stream, in one.
std::unique_ptr<LazChunkEncoder> laz_chunk_encoder(const LazInfo& info, uint16_t record_length,
                                                   bool in_lanes = false);
unsigned laz_chunk_encoder_lanes(const LazInfo& info);
// The pointwise codec (compressor 2) of items point10, gpstime11, rgb12 and byte, versions 1 and 2;
// the layered one (compressor 3) is in layered.h.
std::unique_ptr<LazChunkDecoder> laz_pointwise_decoder(const LazInfo& info);
std::unique_ptr<LazChunkEncoder> laz_pointwise_encoder(const LazInfo& info);

// With more than one work thread (work_threads()) the reader decodes the chunks ahead of the
// caller in a pool of threads, and the writer encodes them behind it, each through a ring of
// chunks that holds at most laz_ring_bytes(threads) of records and chunk bytes; the records, the
// bytes written and every message are those of one thread. A chunk whose records alone would
// take a quarter of the ring is decoded on the calling thread as it is read, as with one
// thread, and variable chunks are written so.
//
// The ring holds 24 MiB, or 2 MiB for each of threads + 2 chunks where that is more: a chunk of
// 50000 records of 30 to 34 bytes takes about 2 MiB with its bytes, so that every thread has
// one to work on and two more wait to be handed on (at 15 threads a ring of 24 MiB kept three
// of them idle).
inline constexpr size_t laz_ring_bytes(unsigned threads) {
    return std::max(size_t{24} << 20, (size_t{threads} + 2) * (size_t{2} << 20));
}

struct LazDecodePool;  // the reader's ring and threads
struct LazEncodePool;  // the writer's
struct LazPoolRelease {
    void operator()(LazDecodePool* pool) const;
    void operator()(LazEncodePool* pool) const;
};

struct LazReader {
    FILE* file = nullptr;
    std::string filename;
    LazInfo info;
    LazPointData data;
    std::vector<LazChunk> chunks;
    size_t next_chunk = 0;             // the chunk to load when the current one is done
    uint64_t left_in_chunk = 0;        // records of the current chunk not yet decoded
    std::vector<uint8_t> chunk_bytes;  // the current chunk, whole
    std::unique_ptr<LazChunkDecoder> decoder;
    std::unique_ptr<LazDecodePool, LazPoolRelease> pool;  // none with one thread
    bool front_lent = false;  // the pool's oldest chunk is the caller's until its next call
};

// Prepares to decode the points of `file` (named `filename` in messages): refuses, through
// fatal(), what laz_unsupported names, then reads the chunk table and checks it against the
// header and the file. The file's position is left undefined.
void laz_reader_open(LazReader& r, FILE* file, const char* filename, const LazInfo& info,
                     const LazPointData& data);

// Decodes the next `count` records (record_length bytes each) into `out`. A chunk that does not
// decode (its stream runs past its end or stops short of it), or a file cut short, ends the run
// through fatal() with a message naming the file and the chunk. Asking for more records than the
// header counts is a fault of the caller.
void laz_read_records(LazReader& r, uint8_t* out, size_t count);
// The next records, at most `most` of them (fewer at the end of a chunk), where they are: in
// the chunk the pool decoded, which is the caller's to read and change until its next call to
// the reader, or (one thread, a chunk decoded on this thread) decoded into `buffer`, room for
// `most` records. Returns how many; what fails, fails as in laz_read_records.
//
// With work set (laz_work_in_pool), *part is the slot of the records' part (their chunk's
// slot in the ring, and which part of `most` records from the chunk's start), and *worked
// whether the work has run on them; `most` must then be the same at every call.
size_t laz_next_records(LazReader& r, uint8_t* buffer, size_t most, uint8_t** records, size_t* part = nullptr,
                        bool* worked = nullptr);

// Has the pool run work(slot, records, n) on each chunk it decodes from the next call of
// laz_next_records on, part by part (`records` records from the chunk's start each, the last
// the rest), on the thread that decoded it, before the parts are lent: work may run on several
// threads at once, never twice for one slot until laz_next_records has lent that part. Returns
// the slots work may be given (a chunk's part is given the same slot by laz_next_records,
// worked or not), or 0 without a pool (work never runs then).
size_t laz_work_in_pool(LazReader& r, size_t records, std::function<void(size_t, uint8_t*, size_t)> work);

// Lets the pool's threads and its ring go once the caller has had the last records it reads
// (those lent go with them); the file is left open. No records are read after it.
void laz_reader_stop(LazReader& r);

// The first record of every chunk as it is stored (raw, record_length bytes at the chunk's
// start), one after another: a sample of the records spread through the file, taken without
// decoding. Read with pread, so that the reader's position and the chunks its pool reads ahead
// are left alone. The sample stops at a chunk whose record cannot be read (the reading of the
// points then says what is wrong with the file).
std::vector<uint8_t> laz_first_records(const LazReader& r);

// ---------------------------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------------------------

struct LazWriter {
    FILE* file = nullptr;
    std::string filename;
    LazInfo info;
    uint16_t record_length = 0;
    uint64_t data_offset = 0;        // where the chunk table's position goes
    uint64_t in_chunk = 0;           // records in the current chunk
    std::vector<uint64_t> chunk_sizes;
    std::vector<uint64_t> chunk_points;
    std::vector<uint8_t> chunk_bytes;  // the current chunk's stored first record, then the stream
    std::unique_ptr<LazChunkEncoder> encoder;
    std::unique_ptr<LazEncodePool, LazPoolRelease> pool;  // none with one thread
};

// Starts the point data at the file's current position (OffsetToData), writing the chunk table
// position's placeholder. The file must be seekable: the position is written at the end. Chunks
// hold info.chunk_size records each (the last one the rest); with variable chunks
// (laz_variable_chunks) every record goes into one chunk, held in memory until the end.
void laz_writer_open(LazWriter& w, FILE* file, const char* filename, const LazInfo& info,
                     uint16_t record_length);
// Compresses `count` records; each chunk is written as it fills.
void laz_write_records(LazWriter& w, const uint8_t* records, size_t count);
// Writes the last chunk and the chunk table, and the table's position at OffsetToData; leaves
// the file positioned at its end.
void laz_writer_finish(LazWriter& w);

// ---------------------------------------------------------------------------------------------
// Chunk tables and chunks in memory (the reader and writer above use these; tests too)
// ---------------------------------------------------------------------------------------------

// The table's coded part (after the version and count) for chunks of the given sizes (and
// point counts, when `variable`).
std::vector<uint8_t> laz_encode_chunk_table(const std::vector<uint64_t>& sizes,
                                            const std::vector<uint64_t>& points, bool variable);
// Decodes `count` entries from [data, data + size); false when the stream runs past its end.
bool laz_decode_chunk_table(const uint8_t* data, size_t size, uint32_t count, bool variable,
                            std::vector<uint64_t>& sizes, std::vector<uint64_t>& points);

// One chunk of `points` records, encoded from `records` and decoded back into `out`. The
// decoder returns false when the chunk does not decode exactly (stream too long or too short).
std::vector<uint8_t> laz_encode_chunk(const LazInfo& info, uint16_t record_length,
                                      const uint8_t* records, uint64_t points);
bool laz_decode_chunk(const LazInfo& info, uint16_t record_length, const uint8_t* data,
                      size_t size, uint64_t points, uint8_t* out);

#endif
