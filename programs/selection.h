// The selection pass: a block of records tested against the grid and the band, in a scalar and
// an AVX2 form.
#ifndef SLABSIFT_SELECTION_H
#define SLABSIFT_SELECTION_H

#include "raster.h"

#include <cstddef>
#include <cstdint>

// What the selection pass tests each record with: the transform of the stored X, Y and Z to
// coordinates (the input header's), the band's limits relative to the terrain, and where the
// terrain comes from: the value of the cell under the point, or, with bilinear, the value
// interpolated from the four cell centres around it.
struct Selection {
    double XScaleFactor, YScaleFactor, ZScaleFactor;
    double XOffset, YOffset, ZOffset;
    double LowLimit, HighLimit;
    bool bilinear = false;
};

// The bytes of the height above the terrain that the pass can write after each kept record.
constexpr size_t HEIGHT_BYTES = 4;

// The pass's counts so far: records kept, over a no-data cell, and outside the grid. 64-bit, as
// a LAS 1.4 file may hold more than 2^32 points.
struct SelectionCounts {
    uint64_t cntReturnsIn = 0;
    uint64_t cntReturnsOnNODATA = 0;
    uint64_t cntReturnsOut = 0;
};

// The forms of the selection pass. Each keeps the same records and gives the same counts; AVX2
// runs only on a CPU that has AVX2 and POPCNT.
enum class PassKernel { scalar, avx2 };

// The fastest form this CPU runs, found once.
PassKernel fastestPassKernel();

// Tests n records of length bytes each (at least 16), stored one after another from records,
// against the grid: a record whose cell floor((y - miny) / cellsize), floor((x - minx) /
// cellsize) lies outside the grid counts as outside, one over a no-data terrain as such, and
// one whose z lies in [LowLimit + terrain, HighLimit + terrain] is kept. The terrain is the
// cell's value, or with s.bilinear, where the point lies between four cell centres (centre c, r
// at minx + (c + 0.5) cellsize, miny + (r + 0.5) cellsize), interpolated from them in double:
// with u = (x - minx) / cellsize - 0.5, v = (y - miny) / cellsize - 0.5, c = floor(u),
// r = floor(v), fx = u - c, fy = v - r, south = a + fx (b - a) from cells a (r, c) and b
// (r, c + 1), north likewise in row r + 1, terrain = south + fy (north - south); no-data when
// any of the four is. Nearer the grid's edge than a cell centre the cell's value is taken as
// without the option. Moves the kept records, in their order and unchanged, to the front of
// records, adds to counts, and returns how many it kept. With widened (room for n records of
// length + HEIGHT_BYTES bytes), the kept records are written there instead, each followed by
// its height above the terrain: z - terrain in double, stored as a float.
size_t selectRecords(const Raster& grid, const Selection& s, unsigned char* records, size_t n, size_t length,
                     SelectionCounts& counts, PassKernel kernel, unsigned char* widened = nullptr);

#endif
