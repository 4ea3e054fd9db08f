// The record layouts of LAS 1.0 to 1.4: the public header blocks, point formats 0 to 10, the
// wave packet, and the headers of the variable-length and extended variable-length records.
//
// The layouts are the on-disk bytes. LAS is little-endian and the family reads and writes the
// blocks as they are, so the library is built for little-endian hosts only.
#ifndef QUORVEX_LAS_LAYOUTS_H
#define QUORVEX_LAS_LAYOUTS_H

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "LAS blocks are read and written as stored: little-endian hosts only");

#pragma pack(push, 1)

// The 227-byte public header block of LAS 1.2.
struct LAS12Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t GlobalEncoding;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
};

// LAS 1.1: bytes 6 and 7 are reserved instead of the global encoding.
struct LAS11Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t Reserved;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
};

// LAS 1.0: one 32-bit reserved field over bytes 4 to 7, and the flight date names.
struct LAS10Header {
    char LASF[4];
    uint32_t Reserved;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FlightDateJulian;
    uint16_t Year;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
};

// Point data formats 0 to 3. The low three bits of bitfield are the return number.
struct LAS12fm0 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
};

struct LAS12fm1 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
};

struct LAS12fm2 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
};

struct LAS12fm3 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
};

// LAS 1.3: the 1.2 block, then where the waveform data packet record starts (0 if none). The
// count fields keep their 1.2 meaning.
struct LAS13Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t GlobalEncoding;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
    uint64_t StartOfWaveformDataPacketRecord;
};

// LAS 1.4: the 1.3 block, then the extended VLRs and the 64-bit counts. The 32-bit counts at
// 107 and 111 become the legacy counts: they hold the count and the counts of returns 1 to 5
// only when the point format is below 6 and the count fits in 32 bits, otherwise 0
// (las14_legacy_counts). NumberOfPointRecords and NumberOfPointsByReturn always hold the
// true counts.
struct LAS14Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t GlobalEncoding;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t LegacyNumberOfPointRecords;
    uint32_t LegacyNumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
    uint64_t StartOfWaveformDataPacketRecord;
    uint64_t StartOfFirstExtendedVariableLengthRecord;
    uint32_t NumberOfExtendedVariableLengthRecords;
    uint64_t NumberOfPointRecords;
    uint64_t NumberOfPointsByReturn[15];
};

// The wave packet that ends formats 4, 5, 9 and 10: which waveform packet descriptor (a VLR)
// describes it, and where its samples lie, from the start of the waveform data packet record
// (or of the external .wdp file), so that it stays true when that record is copied whole.
struct LAS13WavePacket {
    uint8_t WavePacketDescriptorIndex;
    uint64_t ByteOffsetToWaveformData;
    uint32_t WaveformPacketSize;
    float ReturnPointWaveformLocation;
    float Xt;
    float Yt;
    float Zt;
};

// Point data formats 4 and 5 (LAS 1.3 and 1.4): formats 1 and 3 followed by a wave packet. The
// return number is the low three bits of bitfield, as in formats 0 to 3.
struct LAS13fm4 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
    LAS13WavePacket WavePacket;
};

struct LAS13fm5 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
    LAS13WavePacket WavePacket;
};

// Point data format 6 (LAS 1.4), the base of 7 to 10. The return number is the low four bits of
// returns (1 to 15), the number of returns its high four; flags holds the classification flags
// (bits 0-3: synthetic, key-point, withheld, overlap), the scanner channel (bits 4-5), the scan
// direction (bit 6) and the edge of flight line (bit 7); ScanAngle is in steps of 0.006 degrees.
struct LAS14fm6 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    uint8_t returns;
    uint8_t flags;
    uint8_t Classification;
    uint8_t UserData;
    int16_t ScanAngle;
    uint16_t PointSourceID;
    double GPSTime;
};

// Format 7: format 6 with colour.
struct LAS14fm7 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    uint8_t returns;
    uint8_t flags;
    uint8_t Classification;
    uint8_t UserData;
    int16_t ScanAngle;
    uint16_t PointSourceID;
    double GPSTime;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
};

// Format 8: format 7 with near infrared.
struct LAS14fm8 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    uint8_t returns;
    uint8_t flags;
    uint8_t Classification;
    uint8_t UserData;
    int16_t ScanAngle;
    uint16_t PointSourceID;
    double GPSTime;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
    uint16_t NIR;
};

// Format 9: format 6 with a wave packet.
struct LAS14fm9 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    uint8_t returns;
    uint8_t flags;
    uint8_t Classification;
    uint8_t UserData;
    int16_t ScanAngle;
    uint16_t PointSourceID;
    double GPSTime;
    LAS13WavePacket WavePacket;
};

// Format 10: format 8 with a wave packet.
struct LAS14fm10 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    uint8_t returns;
    uint8_t flags;
    uint8_t Classification;
    uint8_t UserData;
    int16_t ScanAngle;
    uint16_t PointSourceID;
    double GPSTime;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
    uint16_t NIR;
    LAS13WavePacket WavePacket;
};

// The 60-byte header of an extended variable-length record (LAS 1.4), which follows the point
// records; its data, RecordLengthAfterHeader bytes, follows it. The 1.3 waveform data packet
// record starts with the same header.
struct LAS14EVLRHeader {
    uint16_t Reserved;
    char UserID[16];
    uint16_t RecordID;
    uint64_t RecordLengthAfterHeader;
    char Description[32];
};

// The 54-byte header of a variable-length record, which follows the public header block (from
// HeaderSize on); its data, RecordLengthAfterHeader bytes, follows it.
struct LASVLRHeader {
    uint16_t Reserved;
    char UserID[16];
    uint16_t RecordID;
    uint16_t RecordLengthAfterHeader;
    char Description[32];
};

#pragma pack(pop)

// Size of the public header block; also the smallest valid OffsetToData.
constexpr uint32_t LAS_HEADER_SIZE = 227;
// The public header blocks of LAS 1.3 and 1.4.
constexpr uint32_t LAS13_HEADER_SIZE = 235;
constexpr uint32_t LAS14_HEADER_SIZE = 375;

static_assert(sizeof(LAS10Header) == 227 && sizeof(LAS11Header) == 227 &&
              sizeof(LAS12Header) == 227);
static_assert(offsetof(LAS12Header, FileSourceID) == 4 && offsetof(LAS12Header, GlobalEncoding) == 6);
static_assert(offsetof(LAS11Header, Reserved) == 6 && offsetof(LAS10Header, Reserved) == 4);
static_assert(offsetof(LAS12Header, GUIDData1) == 8 && offsetof(LAS12Header, GUIDData4) == 16);
static_assert(offsetof(LAS12Header, VersionMajor) == 24 && offsetof(LAS12Header, VersionMinor) == 25);
static_assert(offsetof(LAS12Header, SystemIdentifier) == 26);
static_assert(offsetof(LAS12Header, GeneratingSoftware) == 58);
static_assert(offsetof(LAS12Header, FileCreationDay) == 90 && offsetof(LAS10Header, FlightDateJulian) == 90);
static_assert(offsetof(LAS12Header, FileCreationYear) == 92 && offsetof(LAS10Header, Year) == 92);
static_assert(offsetof(LAS12Header, HeaderSize) == 94);
static_assert(offsetof(LAS12Header, OffsetToData) == 96);
static_assert(offsetof(LAS12Header, NumberOfVariableLengthRecords) == 100);
static_assert(offsetof(LAS12Header, PointDataFormatID) == 104);
static_assert(offsetof(LAS12Header, PointDataRecordLength) == 105);
static_assert(offsetof(LAS12Header, NumberOfPointReturns) == 107);
static_assert(offsetof(LAS12Header, NumberOfPointsByReturn) == 111);
static_assert(offsetof(LAS12Header, XScaleFactor) == 131 && offsetof(LAS12Header, YScaleFactor) == 139 &&
              offsetof(LAS12Header, ZScaleFactor) == 147);
static_assert(offsetof(LAS12Header, XOffset) == 155 && offsetof(LAS12Header, YOffset) == 163 &&
              offsetof(LAS12Header, ZOffset) == 171);
static_assert(offsetof(LAS12Header, MaxX) == 179 && offsetof(LAS12Header, MinX) == 187 &&
              offsetof(LAS12Header, MaxY) == 195 && offsetof(LAS12Header, MinY) == 203 &&
              offsetof(LAS12Header, MaxZ) == 211 && offsetof(LAS12Header, MinZ) == 219);
static_assert(offsetof(LAS10Header, OffsetToData) == 96 && offsetof(LAS11Header, OffsetToData) == 96 &&
              offsetof(LAS10Header, MinZ) == 219 && offsetof(LAS11Header, MinZ) == 219);

static_assert(sizeof(LAS12fm0) == 20 && sizeof(LAS12fm1) == 28 && sizeof(LAS12fm2) == 26 &&
              sizeof(LAS12fm3) == 34);
static_assert(offsetof(LAS12fm0, X) == 0 && offsetof(LAS12fm0, Y) == 4 && offsetof(LAS12fm0, Z) == 8);
static_assert(offsetof(LAS12fm0, Intensity) == 12 && offsetof(LAS12fm0, bitfield) == 14 &&
              offsetof(LAS12fm0, Classification) == 15 && offsetof(LAS12fm0, PointSourceID) == 18);
static_assert(offsetof(LAS12fm1, GPSTime) == 20 && offsetof(LAS12fm3, GPSTime) == 20);
static_assert(offsetof(LAS12fm2, Red) == 20 && offsetof(LAS12fm2, Blue) == 24);
static_assert(offsetof(LAS12fm3, Red) == 28 && offsetof(LAS12fm3, Blue) == 32);

static_assert(sizeof(LAS13Header) == LAS13_HEADER_SIZE && sizeof(LAS14Header) == LAS14_HEADER_SIZE);
static_assert(offsetof(LAS13Header, NumberOfPointReturns) == 107 && offsetof(LAS13Header, MinZ) == 219 &&
              offsetof(LAS13Header, StartOfWaveformDataPacketRecord) == 227);
static_assert(offsetof(LAS14Header, LegacyNumberOfPointRecords) == 107 &&
              offsetof(LAS14Header, LegacyNumberOfPointsByReturn) == 111 && offsetof(LAS14Header, MaxX) == 179 &&
              offsetof(LAS14Header, StartOfWaveformDataPacketRecord) == 227 &&
              offsetof(LAS14Header, StartOfFirstExtendedVariableLengthRecord) == 235 &&
              offsetof(LAS14Header, NumberOfExtendedVariableLengthRecords) == 243 &&
              offsetof(LAS14Header, NumberOfPointRecords) == 247 && offsetof(LAS14Header, NumberOfPointsByReturn) == 255);
static_assert(sizeof(LAS13WavePacket) == 29 && offsetof(LAS13WavePacket, ByteOffsetToWaveformData) == 1 &&
              offsetof(LAS13WavePacket, WaveformPacketSize) == 9 &&
              offsetof(LAS13WavePacket, ReturnPointWaveformLocation) == 13 && offsetof(LAS13WavePacket, Xt) == 17 &&
              offsetof(LAS13WavePacket, Zt) == 25);
static_assert(sizeof(LAS13fm4) == 57 && sizeof(LAS13fm5) == 63 && offsetof(LAS13fm4, WavePacket) == 28 &&
              offsetof(LAS13fm5, Blue) == 32 && offsetof(LAS13fm5, WavePacket) == 34 && offsetof(LAS13fm4, bitfield) == 14);
static_assert(sizeof(LAS14fm6) == 30 && sizeof(LAS14fm7) == 36 && sizeof(LAS14fm8) == 38 && sizeof(LAS14fm9) == 59 &&
              sizeof(LAS14fm10) == 67);
static_assert(offsetof(LAS14fm6, Intensity) == 12 && offsetof(LAS14fm6, returns) == 14 &&
              offsetof(LAS14fm6, flags) == 15 && offsetof(LAS14fm6, Classification) == 16 &&
              offsetof(LAS14fm6, UserData) == 17 && offsetof(LAS14fm6, ScanAngle) == 18 &&
              offsetof(LAS14fm6, PointSourceID) == 20 && offsetof(LAS14fm6, GPSTime) == 22);
static_assert(offsetof(LAS14fm7, Red) == 30 && offsetof(LAS14fm7, Blue) == 34 && offsetof(LAS14fm8, NIR) == 36 &&
              offsetof(LAS14fm9, WavePacket) == 30 && offsetof(LAS14fm10, NIR) == 36 &&
              offsetof(LAS14fm10, WavePacket) == 38);
static_assert(sizeof(LASVLRHeader) == 54 && offsetof(LASVLRHeader, UserID) == 2 &&
              offsetof(LASVLRHeader, RecordID) == 18 && offsetof(LASVLRHeader, RecordLengthAfterHeader) == 20 &&
              offsetof(LASVLRHeader, Description) == 22);
static_assert(sizeof(LAS14EVLRHeader) == 60 && offsetof(LAS14EVLRHeader, UserID) == 2 &&
              offsetof(LAS14EVLRHeader, RecordID) == 18 && offsetof(LAS14EVLRHeader, RecordLengthAfterHeader) == 20 &&
              offsetof(LAS14EVLRHeader, Description) == 28);

#endif
