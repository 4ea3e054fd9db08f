// The checks of a LAS or LAZ file before it is read: its name, its extension, its header.
#ifndef QUORVEX_LAS_CHECK_H
#define QUORVEX_LAS_CHECK_H

#include <cstdint>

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

#endif
