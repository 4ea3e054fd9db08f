// The Extra Bytes VLR of LAS 1.4 (user id "LASF_Spec", record 4): what the bytes a record holds
// after its point format's own fields mean. Its data is one 192-byte descriptor a field, in the
// order the fields lie from the end of the format's fields on. Readers take it in every
// version, so the library writes it in every version too.
#ifndef QUORVEX_LAS_EXTRA_BYTES_H
#define QUORVEX_LAS_EXTRA_BYTES_H

#include "blocks.h"

#include <cstddef>
#include <cstdint>

inline constexpr char las_extra_bytes_user_id[] = "LASF_Spec";
inline constexpr uint16_t las_extra_bytes_record_id = 4;

// Descriptor data types: 0 is a run of undocumented bytes (as many as Options says), 1 to 10
// the single values below, 11 to 20 and 21 to 30 two and three of them (deprecated).
enum LASExtraBytesType : uint8_t {
    las_extra_undocumented = 0,
    las_extra_uint8 = 1,
    las_extra_int8 = 2,
    las_extra_uint16 = 3,
    las_extra_int16 = 4,
    las_extra_uint32 = 5,
    las_extra_int32 = 6,
    las_extra_uint64 = 7,
    las_extra_int64 = 8,
    las_extra_float = 9,
    las_extra_double = 10,
};

#pragma pack(push, 1)

// One field's descriptor. Options: bit 0 NoData, bit 1 Min, bit 2 Max, bit 3 Scale, bit 4 Offset
// hold meaningful values (for type 0, the field's byte count instead). NoData, Min and Max are
// each three values of the field's type (the later revisions of the standard use the first
// 8 bytes of each and call the rest deprecated); Scale and Offset are doubles.
struct LASExtraBytesDescriptor {
    uint8_t Reserved[2];
    uint8_t DataType;
    uint8_t Options;
    char Name[32];
    uint8_t Unused[4];
    uint8_t NoData[24];
    uint8_t Min[24];
    uint8_t Max[24];
    double Scale[3];
    double Offset[3];
    char Description[32];
};

#pragma pack(pop)

static_assert(sizeof(LASExtraBytesDescriptor) == 192);
static_assert(offsetof(LASExtraBytesDescriptor, DataType) == 2 && offsetof(LASExtraBytesDescriptor, Options) == 3 &&
              offsetof(LASExtraBytesDescriptor, Name) == 4 && offsetof(LASExtraBytesDescriptor, Unused) == 36 &&
              offsetof(LASExtraBytesDescriptor, NoData) == 40 && offsetof(LASExtraBytesDescriptor, Min) == 64 &&
              offsetof(LASExtraBytesDescriptor, Max) == 88 && offsetof(LASExtraBytesDescriptor, Scale) == 112 &&
              offsetof(LASExtraBytesDescriptor, Offset) == 136 &&
              offsetof(LASExtraBytesDescriptor, Description) == 160);

// A descriptor of a single value of type type (1 to 10) named name, with a description, and
// no NoData, Min, Max, Scale or Offset; the names are cut at 32 bytes.
LASExtraBytesDescriptor las_extra_bytes_field(uint8_t type, const char* name, const char* description);

// The bytes a record gives the field a descriptor describes; 0 for a type the standard does not
// define (31 and above).
uint32_t las_extra_bytes_size(const LASExtraBytesDescriptor& descriptor);

// Adds the field described to the end of every record of the file whose preamble this is:
// PointDataRecordLength grows by the field's size, and the Extra Bytes VLR gains its descriptor,
// after one of undocumented bytes for any of the records' extra bytes that the VLR leaves
// undescribed (all of them in a file without the VLR). A file without the VLR gets one after its
// other VLRs, counted in NumberOfVariableLengthRecords; OffsetToData is the block writer's to
// set. Returns where the field starts in a record. Ends the run through fatal(), naming
// filename (the file the preamble was read from), when the VLR describes more bytes than the
// records hold or a type it does not know, or when the record or the VLR would outgrow its
// 16-bit length.
uint32_t las_add_extra_bytes_field(LASPreamble* preamble, const LASExtraBytesDescriptor& field,
                                   const char* filename);

#endif
