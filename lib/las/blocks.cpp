// LAS and LAZ files read and written by blocks of records: the preamble, the records (through
// the LAZ codec when compressed), what follows them, and the header made true at the end.
#include "Quorvex_LiDAR.h"
#include "laz/laz.h"
#include "support/work_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

struct LASReaderCodec {
    LazReader laz;
};

struct LASWriterCodec {
    LazWriter laz;
};

// The blocks read ahead: a ring of buffers that threads of the reader's own fill in the file's
// order while the caller works on the oldest, block b in slot b % slots by thread b % readers
// (one, unless the caller's work on a block may run on them), each block worked on by the thread
// that read it while its records are still in that core's cache. The two sides meet through
// counters, each waited on where it must move: the blocks filled, a slot's count, and the
// blocks the caller has taken (the one it holds included, so that the threads fill at most
// slots - 1 ahead of it). A block whose read fell short is read again on the caller's thread,
// through the checked stream, for the message, once the threads are joined.
struct LASAheadSlot {
    // Left as allocated: the thread that reads a block into it touches its pages first.
    std::unique_ptr<unsigned char[]> records;
    size_t count = 0;                 // records in the block
    bool failed = false;              // its read fell short
    std::atomic<uint64_t> filled{0};  // its block + 1, once read and worked on
};

struct LASReadAhead {
    size_t slots = 0;
    std::unique_ptr<LASAheadSlot[]> ring;
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> stopping{false};
    std::vector<std::thread> readers;

    ~LASReadAhead() {
        stopping = true;
        taken.fetch_add(slots);
        taken.notify_all();
        for (std::thread& t : readers) t.join();
    }
};

void LASCodecRelease::operator()(LASReaderCodec* codec) const { delete codec; }
void LASCodecRelease::operator()(LASWriterCodec* codec) const { delete codec; }
void LASCodecRelease::operator()(LASReadAhead* ahead) const { delete ahead; }

namespace {

// Copies go through blocks of this size, so that a waveform record of gigabytes costs no memory.
constexpr size_t COPY_BYTES = 1u << 20;

constexpr char COPC_USER[] = "copc";

void seek_to(FILE* f, const char* filename, uint64_t at) {
    checked_io("read", filename, f, [&] { return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0; });
}

void read_bytes(FILE* f, const char* filename, void* to, size_t n) {
    checked_io("read", filename, f, [&] { return n == 0 || std::fread(to, 1, n, f) == n; });
}

void write_bytes(FILE* f, const char* filename, const void* from, size_t n) {
    checked_io("write", filename, f, [&] { return n == 0 || std::fwrite(from, 1, n, f) == n; });
}

uint64_t position_of(FILE* f, const char* filename) {
    off_t at = -1;
    checked_io("write", filename, f, [&] { return (at = ftello(f)) >= 0; });
    return static_cast<uint64_t>(at);
}

// Copies bytes from the reader's position on to the writer's.
void copy_bytes(FILE* in, const char* inName, FILE* out, const char* outName, uint64_t bytes,
                std::vector<unsigned char>& block) {
    while (bytes > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, block.size()));
        read_bytes(in, inName, block.data(), n);
        write_bytes(out, outName, block.data(), n);
        bytes -= n;
    }
}

// The preamble's bytes after the header: the VLRs walked from HeaderSize as far as they lie whole
// before OffsetToData, the rest kept as it is.
void read_preamble(FILE* f, const char* filename, const LASFile& las, LASPreamble& p) {
    p.headerBytes = las.HeaderBytes;
    read_bytes(f, filename, &p.header, las.HeaderBytes);
    const uint32_t vlrStart = std::clamp<uint32_t>(p.header.HeaderSize, las.HeaderBytes, las.OffsetToData);
    std::vector<unsigned char> area(las.OffsetToData - las.HeaderBytes);
    read_bytes(f, filename, area.data(), area.size());
    const size_t first = vlrStart - las.HeaderBytes;
    p.headerExtra.assign(area.begin(), area.begin() + static_cast<ptrdiff_t>(first));
    size_t at = first;
    for (uint32_t i = 0; i < p.header.NumberOfVariableLengthRecords && area.size() - at >= sizeof(LASVLRHeader); ++i) {
        LASVariableRecord r;
        std::memcpy(&r.header, area.data() + at, sizeof r.header);
        if (area.size() - at - sizeof r.header < r.header.RecordLengthAfterHeader) break;
        const auto data = area.begin() + static_cast<ptrdiff_t>(at + sizeof r.header);
        r.data.assign(data, data + r.header.RecordLengthAfterHeader);
        at += sizeof r.header + r.header.RecordLengthAfterHeader;
        p.vlrs.push_back(std::move(r));
    }
    p.tail.assign(area.begin() + static_cast<ptrdiff_t>(at), area.end());
}

void open_laz(LASBlockReader* r) {
    const char* name = r->filename.c_str();
    const auto vlr = std::find_if(r->preamble.vlrs.begin(), r->preamble.vlrs.end(), [](const LASVariableRecord& v) {
        return las_record_is(v.header.UserID, v.header.RecordID, laz_vlr_user_id, laz_vlr_record_id);
    });
    if (vlr == r->preamble.vlrs.end()) fatal("\n%s holds no laszip encoded VLR: its points cannot be decoded\n", name);
    LazInfo info;
    std::string problem;
    if (!laz_parse_vlr(vlr->data.data(), vlr->data.size(), info, problem))
        fatal("\n%s holds a laszip encoded VLR that cannot be read: %s\n", name, problem.c_str());
    LazPointData data;
    data.offset = r->las.OffsetToData;
    data.point_count = r->las.NumberOfPointRecords;
    data.record_length = static_cast<uint16_t>(r->las.PointDataRecordLength);
    data.file_size = r->las.FileSize;
    r->codec.reset(new LASReaderCodec);
    laz_reader_open(r->codec->laz, r->file.get(), name, info, data);
}

// The user ID (16 bytes, NUL-padded) against a name.
bool same_user(const char UserID[16], const char* user) {
    char padded[16] = {};
    std::memcpy(padded, user, std::min(std::strlen(user), sizeof padded));
    return std::memcmp(UserID, padded, sizeof padded) == 0;
}

// The laszip VLR is the output's own; every `copc` VLR (the info, the extents, ...) describes
// the points of the input as COPC ordered them.
bool unwanted_vlr(const LASVariableRecord& v) {
    return las_record_is(v.header.UserID, v.header.RecordID, laz_vlr_user_id, laz_vlr_record_id) ||
           same_user(v.header.UserID, COPC_USER);
}

// The extended VLRs of a LAZ file, each copied whole but COPC's (its hierarchy, ...). Returns how
// many were copied; moves the waveform record's position with its record.
uint32_t copy_evlrs(LASBlockWriter* w, LASBlockReader* r, std::vector<unsigned char>& block) {
    const char* inName = r->filename.c_str();
    const char* outName = w->filename.c_str();
    uint64_t at = r->las.StartOfFirstExtendedVariableLengthRecord;
    uint32_t copied = 0;
    w->preamble.header.StartOfWaveformDataPacketRecord = 0;
    for (uint32_t i = 0; i < r->las.NumberOfExtendedVariableLengthRecords; ++i) {
        LAS14EVLRHeader h{};
        if (at > r->las.FileSize || r->las.FileSize - at < sizeof h)
            fatal("\n%s: its extended VLR %u of %u lies past its end\n", inName, i + 1,
                  r->las.NumberOfExtendedVariableLengthRecords);
        seek_to(r->file.get(), inName, at);
        read_bytes(r->file.get(), inName, &h, sizeof h);
        if (r->las.FileSize - at - sizeof h < h.RecordLengthAfterHeader)
            fatal("\n%s: its extended VLR %u of %u runs past its end\n", inName, i + 1,
                  r->las.NumberOfExtendedVariableLengthRecords);
        if (!same_user(h.UserID, COPC_USER)) {
            if (at == r->las.StartOfWaveformDataPacketRecord)
                w->preamble.header.StartOfWaveformDataPacketRecord = position_of(w->file, outName);
            write_bytes(w->file, outName, &h, sizeof h);
            copy_bytes(r->file.get(), inName, w->file, outName, h.RecordLengthAfterHeader, block);
            ++copied;
        }
        at += sizeof h + h.RecordLengthAfterHeader;
    }
    return copied;
}

}  // namespace

bool las_record_is(const char UserID[16], uint16_t RecordID, const char* user, uint16_t record) {
    return RecordID == record && same_user(UserID, user);
}

int16_t las_reader_open(LASBlockReader* r, const char* filename) {
    r->filename = filename;
    r->compressed = las_named_laz(filename);
    if ((r->compressed ? check_laz_file(filename, &r->las) : check_las_file(filename, &r->las)) < 0) return -1;
    r->file.reset(std::fopen(filename, "rb"));
    if (!r->file) fatal("\nFailed to open %s for reading\n", filename);
    std::setvbuf(r->file.get(), nullptr, _IONBF, 0);  // every read is a whole block: no stdio copy
    r->preamble = LASPreamble{};
    read_preamble(r->file.get(), filename, r->las, r->preamble);
    r->recordsRead = 0;
    if (r->compressed) open_laz(r);
    return 0;
}

size_t las_read_points(LASBlockReader* r, unsigned char* records, size_t count) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, r->las.NumberOfPointRecords - r->recordsRead));
    if (r->compressed)
        laz_read_records(r->codec->laz, records, n);
    else
        checked_io("read", r->filename.c_str(), r->file.get(), [&] {
            return n == 0 || std::fread(records, r->las.PointDataRecordLength, n, r->file.get()) == n;
        });
    r->recordsRead += n;
    return n;
}

namespace {

// The reading threads of a read-ahead, by whether the caller's work on a block may run on them:
// one, or up to four (the selection pass then keeps up with the page cache's copies); the ring
// holds a block for each, the caller's and two more.
constexpr unsigned shared_readers = 4;

unsigned readers_for(const LASBlockWork* work) {
    return work != nullptr && work->shared ? std::min(work_threads(), shared_readers) : 1;
}

// A reading thread: blocks first, first + step, ... from the first record after start, each of
// per records (the last the rest), as soon as the ring has room, each then worked on.
void read_ahead(LASReadAhead& a, int fd, uint64_t start, uint64_t records, size_t per, size_t length,
                uint64_t first, uint64_t step, const LASBlockWork* work) {
    for (uint64_t b = first; b * per < records; b += step) {
        for (uint64_t t = a.taken.load(std::memory_order_acquire); t + a.slots - 1 <= b;
             t = a.taken.load(std::memory_order_acquire)) {
            if (a.stopping) return;
            a.taken.wait(t, std::memory_order_acquire);
        }
        if (a.stopping) return;
        const size_t k = static_cast<size_t>(b % a.slots);
        LASAheadSlot& s = a.ring[k];
        s.count = static_cast<size_t>(std::min<uint64_t>(per, records - b * per));
        const size_t bytes = s.count * length;
        s.failed = pread_fully(fd, s.records.get(), bytes, start + b * per * length) != bytes;
        if (!s.failed && work != nullptr) work->run(k, s.records.get(), s.count);
        s.filled.store(b + 1, std::memory_order_release);
        s.filled.notify_all();
    }
}

}  // namespace

size_t las_work_slots(LASBlockReader* r, const LASBlockWork* work, size_t count) {
    if (r->compressed) {
        const size_t slots = work != nullptr && work->shared ? laz_work_in_pool(r->codec->laz, count, work->run) : 0;
        return std::max<size_t>(slots, 1);
    }
    // As many as the ring of a read-ahead holds (las_next_points).
    if (work_threads() <= 1) return 1;
    return size_t{readers_for(work)} + 3;
}

size_t las_next_points(LASBlockReader* r, unsigned char* buffer, size_t count, unsigned char** records,
                       const LASBlockWork* work, size_t* slot) {
    if (slot != nullptr) *slot = 0;
    const uint64_t left = r->las.NumberOfPointRecords - r->recordsRead;
    const auto read_here = [&](size_t most) {
        *records = buffer;
        const size_t n = las_read_points(r, buffer, most);
        if (work != nullptr) work->run(0, buffer, n);
        return n;
    };
    if (r->compressed) {
        // Where the decoding pool left them, when it did, worked on by the thread that decoded
        // them, when it could be.
        size_t part = 0;
        bool worked = false;
        const size_t n = laz_next_records(r->codec->laz, buffer, static_cast<size_t>(std::min<uint64_t>(count, left)),
                                          records, &part, &worked);
        r->recordsRead += n;
        if (work != nullptr && !worked) work->run(part, *records, n);
        if (slot != nullptr) *slot = part;
        return n;
    }
    if (work_threads() <= 1 || left == 0 || (!r->ahead && left <= count)) return read_here(count);
    const size_t length = r->las.PointDataRecordLength;
    if (!r->ahead) {
        r->ahead.reset(new LASReadAhead);
        LASReadAhead& a = *r->ahead;
        const unsigned readers = readers_for(work);
        a.slots = size_t{readers} + 3;
        a.ring.reset(new LASAheadSlot[a.slots]);
        for (size_t k = 0; k < a.slots; ++k) a.ring[k].records.reset(new unsigned char[count * length]);
        const int fd = fileno(r->file.get());
        const uint64_t start = r->las.OffsetToData + r->recordsRead * length;
        for (unsigned j = 0; j < readers; ++j)
            a.readers.push_back(quiet_thread([&a, fd, start, left, count, length, j, readers, work] {
                read_ahead(a, fd, start, left, count, length, j, readers, work);
            }));
    }
    LASReadAhead& a = *r->ahead;
    const uint64_t t = a.taken.load(std::memory_order_relaxed);
    const size_t k = static_cast<size_t>(t % a.slots);
    LASAheadSlot& s = a.ring[k];
    for (uint64_t f = s.filled.load(std::memory_order_acquire); f != t + 1; f = s.filled.load(std::memory_order_acquire))
        s.filled.wait(f, std::memory_order_acquire);
    const size_t n = s.count;
    if (s.failed) {
        // Read again here, the threads joined first: the checked read ends the run with the
        // message, or (the fault passed) the block is the caller's, and the next is read ahead
        // afresh.
        r->ahead.reset();
        seek_to(r->file.get(), r->filename.c_str(), r->las.OffsetToData + r->recordsRead * length);
        return read_here(n);
    }
    // The block before goes back to the threads.
    a.taken.store(t + 1, std::memory_order_release);
    a.taken.notify_all();
    r->recordsRead += n;
    *records = s.records.get();
    if (slot != nullptr) *slot = k;
    return n;
}

void las_reader_stop(LASBlockReader* r) {
    r->ahead.reset();
    if (r->codec) laz_reader_stop(r->codec->laz);
}

std::vector<unsigned char> las_chunk_first_records(const LASBlockReader* r) {
    return r->codec ? laz_first_records(r->codec->laz) : std::vector<unsigned char>{};
}

void las_writer_open(LASBlockWriter* w, FILE* file, const char* filename, const LASPreamble& preamble, bool compress) {
    w->filename = filename;
    w->file = file;
    w->compressed = compress;
    w->preamble = preamble;
    w->sums = LASPointSums{};
    w->afterPoints = 0;
    LAS14Header& h = w->preamble.header;
    w->format = h.PointDataFormatID & ~las_compression_bits;
    w->recordLength = h.PointDataRecordLength;

    std::vector<LASVariableRecord>& vlrs = w->preamble.vlrs;
    const size_t stated = vlrs.size();
    // The compression marks are the output's: a LAZ input's VLR (and COPC's) go, a LAZ output's
    // own comes last. From LAS to LAS the preamble stays as it was, byte for byte.
    if (compress || (h.PointDataFormatID & las_compression_bits) != 0)
        vlrs.erase(std::remove_if(vlrs.begin(), vlrs.end(), unwanted_vlr), vlrs.end());
    LazInfo info;
    if (compress) {
        if (!laz_info_for_format(static_cast<uint8_t>(w->format), static_cast<uint16_t>(w->recordLength), info))
            fatal("\nPoint format %u cannot be written compressed to %s\n", w->format, filename);
        // The VLR as the reference's writer sets it, its description included.
        const std::vector<uint8_t> record = laz_vlr_record(info);
        LASVariableRecord v;
        std::memcpy(&v.header, record.data(), sizeof v.header);
        v.data.assign(record.begin() + sizeof v.header, record.end());
        vlrs.push_back(std::move(v));
    }
    h.NumberOfVariableLengthRecords = static_cast<uint32_t>(h.NumberOfVariableLengthRecords + vlrs.size() - stated);
    h.PointDataFormatID = static_cast<uint8_t>(w->format | (compress ? 0x80u : 0u));
    uint64_t offset = w->preamble.headerBytes + w->preamble.headerExtra.size() + w->preamble.tail.size();
    for (const LASVariableRecord& v : vlrs) offset += sizeof v.header + v.data.size();
    if (offset > UINT32_MAX) fatal("\nThe VLRs of %s do not fit before a 32-bit OffsetToData\n", filename);
    h.OffsetToData = static_cast<uint32_t>(offset);

    write_bytes(file, filename, &h, w->preamble.headerBytes);
    write_bytes(file, filename, w->preamble.headerExtra.data(), w->preamble.headerExtra.size());
    for (const LASVariableRecord& v : vlrs) {
        write_bytes(file, filename, &v.header, sizeof v.header);
        write_bytes(file, filename, v.data.data(), v.data.size());
    }
    write_bytes(file, filename, w->preamble.tail.data(), w->preamble.tail.size());
    if (compress) {
        w->codec.reset(new LASWriterCodec);
        laz_writer_open(w->codec->laz, file, filename, info, static_cast<uint16_t>(w->recordLength));
    }
}

void las_write_points(LASBlockWriter* w, const unsigned char* records, size_t count) {
    if (count == 0) return;
    sum_las_points(&w->sums, records, count, w->recordLength, w->format);
    if (w->compressed)
        laz_write_records(w->codec->laz, records, count);
    else
        checked_io("write", w->filename.c_str(), w->file,
                   [&] { return std::fwrite(records, w->recordLength, count, w->file) == count; });
}

void las_writer_end_points(LASBlockWriter* w, LASBlockReader* r) {
    if (w->compressed) laz_writer_finish(w->codec->laz);
    w->afterPoints = position_of(w->file, w->filename.c_str());
    LAS14Header& h = w->preamble.header;
    if (r == nullptr) {
        h.StartOfWaveformDataPacketRecord = 0;
        h.StartOfFirstExtendedVariableLengthRecord = 0;
        h.NumberOfExtendedVariableLengthRecords = 0;
        return;
    }
    std::vector<unsigned char> block(COPY_BYTES);
    const LASFile& las = r->las;
    if (r->compressed && las.VersionMinor == 4) {
        const uint32_t copied = copy_evlrs(w, r, block);
        h.NumberOfExtendedVariableLengthRecords = copied;
        h.StartOfFirstExtendedVariableLengthRecord = copied != 0 ? w->afterPoints : 0;
        return;
    }
    // Everything after the points moves with them, whole: its positions move by as much. Before
    // 1.3 nothing may follow the points, so bytes there (a partial record, a transfer's junk) are
    // not the file's and stay behind.
    const uint64_t after = las.VersionMinor >= 3 ? las.FileSize - las.EndOfPointRecords : 0;
    seek_to(r->file.get(), r->filename.c_str(), las.EndOfPointRecords);
    copy_bytes(r->file.get(), r->filename.c_str(), w->file, w->filename.c_str(), after, block);
    const auto moved = [&](uint64_t at) { return at == 0 ? 0 : at - las.EndOfPointRecords + w->afterPoints; };
    h.StartOfWaveformDataPacketRecord = moved(las.StartOfWaveformDataPacketRecord);
    h.StartOfFirstExtendedVariableLengthRecord = moved(las.StartOfFirstExtendedVariableLengthRecord);
}

void las_writer_finish(LASBlockWriter* w) {
    LAS14Header& h = w->preamble.header;
    // The counts' rules go by the point format itself, without the compression bits.
    const uint8_t stored = h.PointDataFormatID;
    h.PointDataFormatID = static_cast<uint8_t>(w->format);
    set_header_of_version_from_point_sums(&h, &w->sums);
    h.PointDataFormatID = stored;
    FILE* f = w->file;
    const char* name = w->filename.c_str();
    checked_io("seek in", name, f, [&] { return fseeko(f, 0, SEEK_SET) == 0; });
    checked_io("write", name, f, [&] { return std::fwrite(&h, w->preamble.headerBytes, 1, f) == 1 && std::fflush(f) == 0; });
}
