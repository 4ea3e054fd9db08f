// Reading and writing LAS or LAZ by blocks of records: the preamble, the records (through the
// LAZ codec when compressed), what follows them, and the header made true at the end.
#ifndef QUORVEX_LAS_BLOCKS_H
#define QUORVEX_LAS_BLOCKS_H

#include "check.h"
#include "layouts.h"
#include "sums.h"
#include "../support/checked_io.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A variable-length record: its header and its data.
struct LASVariableRecord {
    LASVLRHeader header{};
    std::vector<unsigned char> data;
};

// Whether a record carries this user ID (up to its 16 bytes, NUL-padded) and record ID.
bool las_record_is(const char UserID[16], uint16_t RecordID, const char* user, uint16_t record);

// What a file holds before its point records: the header (its version's bytes of the block),
// the bytes after it up to HeaderSize (a header longer than its version's), the VLRs, and the
// bytes between the last VLR and OffsetToData. The VLRs are those that lie whole before
// OffsetToData, walked from HeaderSize; what a VLR count that lies leaves over stays in tail, so
// that writing the preamble back gives the file's bytes.
struct LASPreamble {
    LAS14Header header{};
    uint32_t headerBytes = 0;  // las_header_size of the version
    std::vector<unsigned char> headerExtra;
    std::vector<LASVariableRecord> vlrs;
    std::vector<unsigned char> tail;
};

struct LASReaderCodec;  // the LAZ decoder's state
struct LASWriterCodec;  // the LAZ encoder's state
struct LASReadAhead;    // a LAS file's next block, read on a thread of its own
struct LASCodecRelease {
    void operator()(LASReaderCodec* codec) const;
    void operator()(LASWriterCodec* codec) const;
    void operator()(LASReadAhead* ahead) const;
};

// A LAS or LAZ file open for reading its records in blocks. las.PointDataFormatID is the point
// format without the compression bits; preamble.header is the file's as stored (with them).
struct LASBlockReader {
    std::string filename;
    File file;
    bool compressed = false;  // LAZ: the records are decoded as they are read
    LASFile las;
    LASPreamble preamble;
    uint64_t recordsRead = 0;
    std::unique_ptr<LASReaderCodec, LASCodecRelease> codec;
    std::unique_ptr<LASReadAhead, LASCodecRelease> ahead;
};

// Opens a .las file (check_las_file) or a .laz file (check_laz_file), the extension in any case,
// and reads its preamble. A LAZ file must carry the `laszip encoded` VLR of a compressor, coder
// and items the library decodes, and a chunk table that agrees with its header and its size;
// otherwise the run ends through fatal() with a message naming the file and what it holds.
// Returns 0, or -1 after printing why the check refused the file.
int16_t las_reader_open(LASBlockReader* reader, const char* filename);

// Reads the next records, at most count of them (fewer at the end of the points), each
// las.PointDataRecordLength bytes, into records, decoding those of a LAZ file, and returns how
// many. A file cut short, or a LAZ chunk that does not decode, ends the run through fatal() with
// a message naming the file (and the chunk).
size_t las_read_points(LASBlockReader* reader, unsigned char* records, size_t count);

// What a caller of las_next_points does with each block, where the block is read: run(slot,
// records, n) on the block's n records (which it may change), slot (0 to las_work_slots - 1)
// telling it where to keep what it makes of them until las_next_points hands it the block.
// With shared, run may be called on several threads at once (for blocks in different slots),
// and the blocks of a LAS file are then read ahead by up to four threads and worked on each by
// the thread that read it, those of a LAZ file by the thread that decoded them; otherwise it is
// called on one thread at a time.
struct LASBlockWork {
    std::function<void(size_t slot, unsigned char* records, size_t n)> run;
    bool shared = false;
};

// The same for a caller that works on one block at a time, and the other way to read a file
// (a reader is read through one or the other): the next records, at most count of them (fewer
// at the end, and of a LAZ file at the end of each chunk), go to *records, which points into
// buffer (room for count records) or into a buffer of the reader's own, and is the caller's to
// read and change until the next call. With more than one work thread (work_threads()), while
// the caller works on a LAS file's block the next ones are read on threads of the reader's own
// into buffers of its own; count must then be the same at every call, and work too. With work,
// work->run has been called on the block's records (once, with the slot given back in *slot)
// before they are handed back. The records and the messages are those of las_read_points.
size_t las_next_points(LASBlockReader* reader, unsigned char* buffer, size_t count, unsigned char** records,
                       const LASBlockWork* work = nullptr, size_t* slot = nullptr);

// The slots that las_next_points may give work on this reader, called with count (1 without
// threads). For a LAZ file decoded by a pool, with shared work, the pool is set to run the
// work on the chunks it decodes from then on, on the thread that decoded each, a block of
// count records from each chunk's start at a time.
size_t las_work_slots(LASBlockReader* reader, const LASBlockWork* work, size_t count);

// Lets the reader's threads (a LAS file's read-ahead, a LAZ file's decoding pool) and their
// buffers go once the caller has had the last records it reads, those lent with them. What
// follows the points can still be copied (las_writer_end_points); no records are read after it.
void las_reader_stop(LASBlockReader* reader);

// A LAZ file's records that can be had without decoding: the first one of every chunk
// (laz_first_records), spread through the file; none for a LAS file. The reading is left where
// it was.
std::vector<unsigned char> las_chunk_first_records(const LASBlockReader* reader);

// A LAS or LAZ file being written: the preamble first, then the records by blocks, then what
// follows them, then the header recomputed.
struct LASBlockWriter {
    std::string filename;
    FILE* file = nullptr;
    bool compressed = false;
    LASPreamble preamble;      // as written: the compression marks set for what the file is
    unsigned format = 0;       // the point format, without the compression bits
    uint32_t recordLength = 0;
    LASPointSums sums;         // of the records written
    uint64_t afterPoints = 0;  // where what follows the points starts, once the points are done
    std::unique_ptr<LASWriterCodec, LASCodecRelease> codec;
};

// Starts a file on file (opened for binary writing, seekable, at its start; the caller closes
// it) from a preamble, for records of the preamble's format and length: compressed (LAZ)
// when compress is true, plain LAS otherwise. The written preamble is the given one with the
// compression marks set for what the file is: the PointDataFormatID's compression bits, the
// `laszip encoded` VLR removed and (LAZ) added after the others, NumberOfVariableLengthRecords
// and OffsetToData adjusted. No VLR of user ID `copc` (a COPC file's info, its extents, ...) is
// carried from or into a LAZ file: they describe an order and extents of the points that a
// writer does not keep. From LAS to LAS the preamble is written as it is. A format the library
// does not compress
// (4, 5, 9 and 10: the wave packets) ends the run through fatal() with
// "\nPoint format %u cannot be written compressed to %s\n".
void las_writer_open(LASBlockWriter* writer, FILE* file, const char* filename, const LASPreamble& preamble,
                     bool compress);

// Writes count records of the writer's format and length (compressing those of a LAZ file, a
// chunk of 50000 records at a time) and adds them to the sums.
void las_write_points(LASBlockWriter* writer, const unsigned char* records, size_t count);

// Ends the point records (LAZ: the last chunk and the chunk table) and copies what follows the
// reader's points: the waveform data packet record and the extended VLRs. From a LAS file the
// bytes from las.EndOfPointRecords to its end are copied as they are; from a LAZ file each
// extended VLR after its first one's position, except those of user ID `copc` (a COPC file's
// hierarchy and the rest, which describe points no longer there). Either may be called without the reader's
// remains (reader nullptr): the points then end the file.
void las_writer_end_points(LASBlockWriter* writer, LASBlockReader* reader);

// Writes the header, recomputed: its counts and bounds from the sums (set_header_of_version_from_
// point_sums), the positions of the waveform data packet record and of the first extended VLR
// where they now lie (and their count), and flushes. The file stays open.
void las_writer_finish(LASBlockWriter* writer);

#endif
