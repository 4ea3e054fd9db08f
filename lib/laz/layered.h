// The layered chunks of LAZ (compressor 3), in which LAS 1.4 points of formats 6 to 8 are
// stored: the point14 item, then RGB 14 (format 7) or RGB 14 and NIR 14 (format 8), then the
// extra bytes (byte14), all at item version 3.
//
// This header is internal to the library: the LAZ reader and writer and their tests use it.
//
// A chunk holds its first record raw, then the number of points it holds (u32), then the size
// in bytes of each layer (u32 each), then the layers one after another. Each field group of a
// point goes to a layer of its own, so that a reader can skip what it does not need and a layer
// whose field never changes within the chunk costs nothing:
//
//   point14  9 layers: channel, returns and X Y; Z; classification; flags; intensity; scan
//            angle; user data; point source ID; GPS time
//   RGB 14   1 layer           NIR 14   1 layer           byte14   1 layer per extra byte
//
// Every field is predicted from the last point of the same scanner channel (each of the four
// channels has models and last values of its own), and the first layer says, point by point,
// which fields changed. The other items follow the channel the point14 item switched to, in the
// way the format's writers do, quirks included (see layered.cpp).
#ifndef QUORVEX_LAZ_LAYERED_H
#define QUORVEX_LAZ_LAYERED_H

#include "laz.h"

#include <cstdint>
#include <memory>
#include <string>

// Why layered chunks of these items cannot be decoded here ("" when they can): items other than
// point14, then RGB 14 or RGB+NIR 14, then byte14, each at version 3 and of its size, making up
// the record.
std::string laz_layered_unsupported(const LazInfo& info, uint16_t record_length);

// The chunk codecs for what laz_layered_unsupported() accepts. The decoder's start() refuses a
// chunk shorter than its first record, point count and layer sizes, one whose count is not the
// table's, and one whose layers add up to more bytes than it holds; finished_exactly() then
// says whether every layer was used to its last byte and no further.
std::unique_ptr<LazChunkDecoder> laz_layered_decoder(const LazInfo& info);
std::unique_ptr<LazChunkEncoder> laz_layered_encoder(const LazInfo& info, bool in_lanes);
// The lanes of a layered encoder made in lanes.
inline constexpr unsigned laz_layered_lanes = 2;

#endif
