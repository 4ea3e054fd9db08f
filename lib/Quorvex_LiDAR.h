// Quorvex_LiDAR: the LAS routines shared by the Quorvex family of LiDAR tools.
//
// Read this file top to bottom as the whole interface: the record layouts of LAS 1.0 to 1.4
// first (headers, point formats 0 to 10, the wave packet, the extended VLR header) with the
// facts of each version and format, then the failure mechanism every tool shares, then the
// routines. Every routine
// prints its own messages on the standard output. Check routines return a signed 16-bit
// result, non-negative on success and -1 on failure; callers test only the sign. Every other
// failure is fatal: it goes through fatal_exit(), which removes the output being written (if
// one is registered) and ends the process with status -1.
//
// The layouts are the on-disk bytes. LAS is little-endian and the family reads and writes the
// blocks as they are, so the library is built for little-endian hosts only.
#ifndef QUORVEX_LIDAR_H
#define QUORVEX_LIDAR_H

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "LAS blocks are read and written as stored: little-endian hosts only");

// ---------------------------------------------------------------------------------------------
// Record layouts
// ---------------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------
// The facts of each version and point format
// ---------------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------
// Failure handling shared by the family's tools
// ---------------------------------------------------------------------------------------------

// Names the file the tool is writing, so that a fatal failure or an interruption removes it
// rather than leave a file whose header contradicts its points; nullptr clears it. The name
// is copied.
void register_output(const char* filename);

// Removes the registered output now (if any) and clears the registration. Returns 0, or -1
// with errno set when the file could not be removed.
int remove_registered_output();

// Makes SIGINT, SIGTERM and SIGHUP remove the registered output before the process ends as
// the signal would end it.
void install_signal_cleanup();

// Makes every catchable signal whose default action ends the process (SIGPIPE, SIGXFSZ,
// SIGQUIT, SIGUSR1, SIGALRM, SIGSEGV, the real-time signals, ... as well as SIGINT, SIGTERM and
// SIGHUP) remove the registered output before the process ends as the signal would end it.
// A signal that the process started with ignored (as under nohup) stays ignored.
void install_every_signal_cleanup();

// Opens filename for binary writing (created or truncated) and registers it as the output,
// with the cleanup signals held off in between. Returns nullptr, registering nothing, when the
// file cannot be opened.
FILE* open_registered_output(const char* filename);

// Creates a new file from name_template, whose last six characters are "XXXXXX" and are
// replaced in place by a unique suffix (as mkstemp does), opens it for binary writing and
// registers it as the output, with the cleanup signals held off in between. The file gets
// exactly the permission bits given (mkstemp's own are 0600), those its final name is to have
// once it is renamed there. Returns nullptr with errno set, registering nothing, when no file
// could be created.
FILE* open_registered_temporary(char* name_template, unsigned permissions);

// Renames the registered output to filename and clears the registration, with the cleanup
// signals held off in between, so that an interruption either removes the file under its old
// name or leaves it whole under the new one. Returns 0, or -1 with errno set (the output then
// stays registered).
int rename_registered_output(const char* filename);

// The one way out on a fatal failure: removes the registered output, flushes the standard
// output and ends the process with status -1. In a build with QUORVEX_FATAL_THROWS defined
// (the fuzz harnesses) it throws quorvex_fatal instead, so that the caller can go on.
[[noreturn]] void fatal_exit();

// Prints the message (a printf format and its arguments) and then calls fatal_exit().
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run through fatal() with "\nFailed to <action> <filename>: <reason>\n": the reason is
// "unexpected end of file" when stream (may be nullptr) stands at its end, otherwise errno's.
// errno must be the failing call's own: set it to 0 just before that call, so that a call that
// fails without setting it (a short write that names no cause) reports no reason rather than
// an earlier one; with errno 0 the message is "\nFailed to <action> <filename>\n".
[[noreturn]] void fatal_io(const char* action, const char* filename, FILE* stream);

// The family's checked I/O call: clears errno, makes the call (call() returns true when it
// succeeded) and, when it failed, ends the run through fatal_io(action, filename, stream), so
// that the message gives that call's own reason or none. For example
//   checked_io("write", name, f, [&] { return std::fwrite(p, n, 1, f) == 1; });
template <class Call>
void checked_io(const char* action, const char* filename, FILE* stream, Call&& call) {
    errno = 0;
    if (!call()) fatal_io(action, filename, stream);
}

#ifdef QUORVEX_FATAL_THROWS
struct quorvex_fatal {};
#endif

// A stream closed on every way out of the scope that opened it, a fatal unwind in a build with
// QUORVEX_FATAL_THROWS included. Paths that write release it and check fclose themselves.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// ---------------------------------------------------------------------------------------------
// LAS file check
// ---------------------------------------------------------------------------------------------

// Returns 0 when the file opens for reading; otherwise prints
// "Unable to open file %s in file_access()\n" and returns -1.
int16_t file_access(const char* filename);

// Returns 0 when the name is longer than four characters, its fourth character from the end is
// a dot and its last three equal extension (three characters, no dot; case-sensitive).
// Otherwise prints why (too short, no dot, other extension) and returns -1.
int16_t check_file_extension(const char* filename, const char* extension);

// check_file_extension with the extension's letters compared without regard to case (ASCII),
// so that TILE.LAS and Tile.Las pass for "las"; the same messages.
int16_t check_file_extension_any_case(const char* filename, const char* extension);

// Prints message 1 ("does NOT exist"), 2 ("already exists") or 3 ("Same file name ... twice")
// with text in it; any other code prints nothing.
void error_msg(int i, const char* text);

// Checks that the file exists, is named *.las (lower case), carries the LAS signature, holds a
// whole 227-byte header whose OffsetToData lies between 227 and the end of the file, and has a
// version, point format and record length that the family handles. Returns its LASType, or -1
// after printing why.
int16_t check_las(const char* filename);

// check_las with the extension in any case (check_file_extension_any_case): TILE.LAS passes.
int16_t check_las_any_case(const char* filename);

// What check_las checks of a file after its name: the signature, the whole header, the
// OffsetToData, the version, point format and record length. The name is not looked at.
// Prints "\nFailed to open %s for reading\n" when the file cannot be opened. Returns the
// LASType, or -1 after printing why.
int16_t check_las_content(const char* filename);

// What check_las_file found in a LAS file of any version 1.0 to 1.4, in the terms of the model.
// A tool reads its header (HeaderBytes of it), its point records from OffsetToData to
// EndOfPointRecords, and what follows the points (EVLRs, the waveform data packet record) from
// EndOfPointRecords to FileSize.
struct LASFile {
    unsigned VersionMinor = 0;            // 0 to 4
    unsigned PointDataFormatID = 0;       // 0 to las_last_format(VersionMinor)
    uint32_t PointDataRecordLength = 0;   // at least las_record_size(format): the rest are extra bytes
    uint32_t HeaderBytes = 0;             // las_header_size(VersionMinor): 227, 235 or 375
    uint32_t OffsetToData = 0;
    uint64_t NumberOfPointRecords = 0;    // the 64-bit count in 1.4, NumberOfPointReturns before
    uint64_t EndOfPointRecords = 0;       // OffsetToData + the count x the record length
    uint64_t StartOfWaveformDataPacketRecord = 0;           // 1.3 and 1.4; 0 when none
    uint64_t StartOfFirstExtendedVariableLengthRecord = 0;  // 1.4; 0 when none
    uint32_t NumberOfExtendedVariableLengthRecords = 0;     // 1.4
    uint64_t FileSize = 0;
};

// The check for a tool that reads every version the standard defines: the file exists, is named
// *.las in any case, carries the signature and a whole header of its version (227, 235 or 375
// bytes), is of version 1.0 to 1.2 with format 0 to 3, 1.3 with 0 to 5 or 1.4 with 0 to 10, with
// records at least as long as the format's (1.0 and 1.1 declaring format 2 or 3: at least 20
// bytes, as check_las reads them), a HeaderSize (1.3 and 1.4) of at least its version's header,
// an OffsetToData at or above the header and inside the file, as many whole records after it as
// the header states, and (1.3 and 1.4) a waveform record and extended VLRs, where stated, after
// the point records and inside the file. Fills file and returns 0, or returns -1 after printing
// why, with the messages of check_las where they apply.
int16_t check_las_file(const char* filename, LASFile* file);

// Whether the name is longer than four characters and ends in ".laz" in any case (ASCII), as
// las_reader_open and a tool choosing to compress tell a LAZ name; nothing is printed.
bool las_named_laz(const char* filename);

// check_las_file for a LAZ file: named *.laz in any case, with a compression bit of its
// PointDataFormatID set (refused with "\n%s is named .laz but its points are not compressed
// (PointDataFormatID %u)\n" otherwise); the format filled in is the byte without those bits. The
// compressed points' bytes are the decoder's to check (las_reader_open), so EndOfPointRecords is
// where what follows them starts: the first extended VLR or the waveform data packet record, or
// the end of the file.
int16_t check_laz_file(const char* filename, LASFile* file);

// ---------------------------------------------------------------------------------------------
// Header recomputation
// ---------------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------
// Reading and writing LAS or LAZ by blocks of records
// ---------------------------------------------------------------------------------------------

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
struct LASCodecRelease {
    void operator()(LASReaderCodec* codec) const;
    void operator()(LASWriterCodec* codec) const;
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
// and OffsetToData adjusted. The `copc` info VLR is not carried from or into a LAZ file: it
// describes an order of the points that a writer does not keep. From LAS to LAS the preamble is
// written as it is. A format the library does not compress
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
// hierarchy, which lists points no longer there). Either may be called without the reader's
// remains (reader nullptr): the points then end the file.
void las_writer_end_points(LASBlockWriter* writer, LASBlockReader* reader);

// Writes the header, recomputed: its counts and bounds from the sums (set_header_of_version_from_
// point_sums), the positions of the waveform data packet record and of the first extended VLR
// where they now lie (and their count), and flushes. The file stays open.
void las_writer_finish(LASBlockWriter* writer);

// ---------------------------------------------------------------------------------------------
// Work threads
// ---------------------------------------------------------------------------------------------

// How many CPUs this process may run on (its affinity), at least 1.
unsigned usable_cpus();

// The threads that readers and writers opened from now on use: LAZ chunks decoded and encoded
// by a pool of that many. 1 does every step on the calling thread, one after another. By default usable_cpus(). The records, the bytes
// written and the messages are the same whatever the number. 0 sets the default again.
void set_work_threads(unsigned threads);
unsigned work_threads();

// ---------------------------------------------------------------------------------------------
// Argument checks and banner
// ---------------------------------------------------------------------------------------------

// Prints the family's banner, naming the maintainer fixed when the library was built.
void credits();

// Returns when str holds only digits, at most one '.' and at most one '-', and is not a lone
// '.' or '-'; otherwise prints "\nInvalid argument value (%s)\n" and ends the process (-1).
void check_numeric_argument(const char* str);

// Returns 0 for exactly "Y", "N", "y" or "n"; otherwise prints why and returns -1.
int16_t check_YN(const char* text);

// Checks a raster argument: its extension must be "asc" or "flt", and a "flt" grid needs its
// header beside it, named exactly as the grid without its last four characters, then ".hdr".
// Returns on success; a refusal ends the process (-1). The raster itself is never opened.
void check_DEM(const char* str);

// The header file of the binary float grid named dem, as GDAL finds it: the name without its
// last four characters (the dot and the extension), then ".hdr" with its letters in any case
// (dem.HDR beside dem.flt, DEM.HDR beside DEM.FLT). When several exist, the lower-case one,
// then the one whose letters take the case of the extension's, then the others; when none
// does, the lower-case name. Nothing is opened.
std::string DEM_header_name(const char* dem);

// ---------------------------------------------------------------------------------------------
// Header initialisers
// ---------------------------------------------------------------------------------------------

// Fill a caller's 227-byte block with the family's defaults for a new LAS 1.0, 1.1 or 1.2 file:
// signature, version, "Quorvex LiDAR Utilities" as generating software, header size and offset
// 227, format 0, no points, scale factors 1.0, offsets and bounds 0.0. Bytes 17 to 23, 27 to 57
// and 82 to 89 are left as they were.
void initialize_header10(LAS10Header* ph);
void initialize_header11(LAS11Header* ph);
void initialize_header12(LAS12Header* ph);

// ---------------------------------------------------------------------------------------------
// Index-carrying quicksorts
// ---------------------------------------------------------------------------------------------

// Sort keys ascending in place and apply every exchange to p_ind too, so that p_ind filled with
// 0, 1, 2, ... comes back as the permutation that sorts the keys. Not stable: keys equal to the
// pivot are exchanged among themselves, always in the same order for the same input. The
// *_quicksort forms sort p[0] to p[count - 1] (nothing for count <= 1); the *_qs forms sort the
// closed range left to right. The parallel forms carry a depth budget and run on the calling
// thread; every form gives exactly the same order. Stack depth stays logarithmic in the range.
void l_quicksort(int32_t* p, int32_t count, int32_t* p_ind);
void l_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind);
void d_quicksort(double* p, int32_t count, int32_t* p_ind);
void d_qs(double* p, int32_t left, int32_t right, int32_t* p_ind);
void l_parallel_quicksort(int32_t* p, int32_t count, int32_t* p_ind);
void l_parallel_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep);
void d_parallel_quicksort(double* p, int32_t count, int32_t* p_ind);
void d_parallel_qs(double* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep);

#endif
