// The part of the terrain a run reads ahead: where the bulk of the tile's points lie, not what
// its header claims. A header may leave its bounds at 0, or at a whole state's extent, and one
// point far from the others would stretch even true bounds; the window read ahead then follows
// the points, and the cells of the few points outside it come a block at a time.
#ifndef SLABSIFT_TILE_EXTENT_H
#define SLABSIFT_TILE_EXTENT_H

#include "Quorvex_LiDAR.h"
#include "raster.h"

// For an uncompressed file, the box of a sample of its records spread evenly through it (every
// record of a small file), less the few farthest out on each axis. For a LAZ file, whose
// records cannot be read without decoding them, the same of the first record of each chunk
// (stored undecoded), grown by a quarter of its larger side, within the header's bounds when
// they hold it; with fewer than 16 chunks, the header's bounds. With the count of points.
TileExtent tileOfPoints(const LASBlockReader& reader, const LAS14Header& header, uint64_t points);

#endif
