// Fresh headers for new LAS 1.0, 1.1 and 1.2 files.
#include "support/initialisers.h"

#include <cstring>

namespace {

// The three versions share every offset, so one routine fills the block through the 1.2
// names; it works on a copy so that the bytes it must not touch come back as they were.
template <class Header>
void initialize_header(Header* ph, uint8_t minor) {
    static_assert(sizeof(Header) == sizeof(LAS12Header));
    LAS12Header h;
    std::memcpy(&h, ph, sizeof h);
    std::memcpy(h.LASF, "LASF", 4);
    h.FileSourceID = 0;
    h.GlobalEncoding = 0;
    h.GUIDData1 = 0;
    h.GUIDData2 = 0;
    h.GUIDData3 = 0;
    h.GUIDData4[0] = 0;
    h.VersionMajor = 1;
    h.VersionMinor = minor;
    h.SystemIdentifier[0] = '\0';
    std::memcpy(h.GeneratingSoftware, "Quorvex LiDAR Utilities", 24);
    h.FileCreationDay = 0;
    h.FileCreationYear = 0;
    h.HeaderSize = LAS_HEADER_SIZE;
    h.OffsetToData = LAS_HEADER_SIZE;
    h.NumberOfVariableLengthRecords = 0;
    h.PointDataFormatID = 0;
    h.PointDataRecordLength = 0;
    h.NumberOfPointReturns = 0;
    // The array sits at byte 111 of a packed block: cleared bytewise, never through a uint32_t
    // reference, which would be misaligned.
    std::memset(h.NumberOfPointsByReturn, 0, sizeof h.NumberOfPointsByReturn);
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = 1.0;
    h.XOffset = h.YOffset = h.ZOffset = 0.0;
    h.MaxX = h.MinX = h.MaxY = h.MinY = h.MaxZ = h.MinZ = 0.0;
    std::memcpy(ph, &h, sizeof h);
}

}  // namespace

void initialize_header10(LAS10Header* ph) { initialize_header(ph, 0); }
void initialize_header11(LAS11Header* ph) { initialize_header(ph, 1); }
void initialize_header12(LAS12Header* ph) { initialize_header(ph, 2); }
