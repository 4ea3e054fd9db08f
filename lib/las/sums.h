// Header recomputation: the sums of a file's records and the header setters of every version.
#ifndef QUORVEX_LAS_SUMS_H
#define QUORVEX_LAS_SUMS_H

#include "layouts.h"

#include <climits>
#include <cstddef>
#include <cstdint>

// Rescans the whole records the file holds after OffsetToData and rewrites, in place, its
// point count, counts by return number (1 to 5) and bounding box; every other header byte is
// kept. A file without any whole record gets counts of 0 and bounds of 0.0. Prints
// "\rHeader of file %s has been updated    " once the header is written and the file closed.
// Every failure is fatal.
void update_header(const char* filename);

// What update_header sums over a file's records: how many, how many of each return number 1
// to 5 (the low three bits of byte 14), and the extremes of the stored X, Y and Z (signed, on
// the integers, not the scaled coordinates). The start values are those of no record. A tool
// that writes the records itself sums them as it writes, and fills the header from the sums
// without reading the file again.
struct LASRecordSums {
    uint32_t count = 0;
    uint32_t byReturn[5] = {0, 0, 0, 0, 0};
    int32_t minXYZ[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t maxXYZ[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
};

// Adds count records, stored one after another from records, each length bytes long (at
// least 20), to sums. The count wraps at 2^32, as the header's field does.
void sum_las_records(LASRecordSums* sums, const unsigned char* records, size_t count, size_t length);

// Sets the header's NumberOfPointReturns, NumberOfPointsByReturn and bounds from sums, as
// update_header does: Offset + ScaleFactor x each stored extreme, in double precision, the
// larger of the two an axis's maximum and the smaller its minimum (with a negative scale factor
// the smallest stored integer gives the largest coordinate), and all bounds 0.0 when no record
// was summed. Every other field is kept.
void set_header_from_sums(LAS12Header* ph, const LASRecordSums* sums);

// What a tool of any version sums over the records it writes: 64-bit counts, the records of each
// return number 1 to 15 (byReturn[k] is return k + 1; return 0 counts in count only), and the
// extremes of the stored X, Y and Z, as in LASRecordSums. The start values are those of no
// record.
struct LASPointSums {
    uint64_t count = 0;
    uint64_t byReturn[15] = {};
    int32_t minXYZ[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t maxXYZ[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
};

// Adds count records of point format format, stored one after another from records, each
// length bytes long (at least 20), to sums: the return number is the format's low bits of byte
// 14 (las_return_bits).
void sum_las_points(LASPointSums* sums, const unsigned char* records, size_t count, size_t length, unsigned format);

// Set a header's counts and bounds from sums; every other field is kept. The bounds are those
// of set_header_from_sums. LAS 1.0 to 1.3: NumberOfPointReturns and the counts of returns 1 to
// 5 (a count these versions can state, below 2^32). LAS 1.4: NumberOfPointRecords and the 15
// counts by return, and the legacy counts by the rule of las14_legacy_counts for the header's
// PointDataFormatID.
void set_header_from_point_sums(LAS12Header* ph, const LASPointSums* sums);
void set_header_from_point_sums(LAS13Header* ph, const LASPointSums* sums);
void set_header_from_point_sums(LAS14Header* ph, const LASPointSums* sums);

// The header of a file of any version 1.0 to 1.4, held in a LAS14Header block whose first
// las_header_size(VersionMinor) bytes are the file's (the block holds every version's fields):
// set from sums by the setter of its version, VersionMinor. Bytes beyond its version's header
// are not touched.
void set_header_of_version_from_point_sums(LAS14Header* block, const LASPointSums* sums);

#endif
