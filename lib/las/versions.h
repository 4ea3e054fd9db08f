// The facts of each LAS version and point format: header and record sizes, the last format of a
// version, the bits of the return number, the 1.4 legacy counts and LAZ's compression bits.
#ifndef QUORVEX_LAS_VERSIONS_H
#define QUORVEX_LAS_VERSIONS_H

#include <cstdint>

// The size of the public header block of LAS 1.minor (227 for 1.0 to 1.2, 235 for 1.3, 375 for
// 1.4); 0 for a minor version above 4.
uint32_t las_header_size(unsigned minor);

// The highest point format LAS 1.minor defines: 3 for 1.0 to 1.2, 5 for 1.3, 10 for 1.4; -1
// above 1.4. (1.0 and 1.1 define formats 0 and 1 only; the family reads 2 and 3 in them too.)
int las_last_format(unsigned minor);

// The size of a record of point format 0 to 10 without extra bytes (20, 28, 26, 34, 57, 63, 30,
// 36, 38, 59, 67); 0 for any other format. A file's PointDataRecordLength may be larger: the
// bytes beyond are the extra bytes, carried with the record.
uint32_t las_record_size(unsigned format);

// How many low bits of byte 14 are the return number: 3 in formats 0 to 5 (returns 1 to 7), 4 in
// formats 6 to 10 (returns 1 to 15).
unsigned las_return_bits(unsigned format);

// The legacy counts of a LAS 1.4 header: the 32-bit count at 107 and counts of returns 1 to 5
// at 111 hold the true ones only when the format is below 6 and the count fits in 32 bits;
// otherwise all six are 0. Sets legacyCount and legacyByReturn from count and byReturn
// (returns 1 to 5).
void las14_legacy_counts(unsigned format, uint64_t count, const uint64_t byReturn[5], uint32_t* legacyCount,
                         uint32_t legacyByReturn[5]);

// A LAZ file (the compressed form of LAS) marks its PointDataFormatID with bit 7 (bit 6 in some
// early writers): the format is the byte without them.
constexpr unsigned las_compression_bits = 0xC0;

// LASType, as returned by check_las():
//   1 = 1.0 format 0,  2 = 1.0 format 1,  3 = 1.1 format 0,  4 = 1.1 format 1,
//   5 = 1.2 format 0,  6 = 1.2 format 1,  7 = 1.2 format 2,  8 = 1.2 format 3,
//   0 = 1.0 or 1.1 declaring format 2 or 3 (read with its own PointDataRecordLength),
//  -1 = refused.

#endif
