// The selection pass: a block of records tested against the grid and the band, in a scalar and
// an AVX2 form.
#ifndef SLABSIFT_SELECTION_H
#define SLABSIFT_SELECTION_H

#include "raster.h"

#include <cstddef>
#include <cstdint>

// What the selection pass tests each record with: the transform of the stored X, Y and Z to
// coordinates (the input header's), and the band's limits relative to the cell's value.
struct Selection {
    double XScaleFactor, YScaleFactor, ZScaleFactor;
    double XOffset, YOffset, ZOffset;
    double LowLimit, HighLimit;
};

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
// cellsize) lies outside the grid counts as outside, one over a no-data cell as such, and one
// whose z lies in [LowLimit + cell, HighLimit + cell] is kept. Moves the kept records, in their
// order and unchanged, to the front of records, adds to counts, and returns how many it kept.
size_t selectRecords(const Raster& grid, const Selection& s, unsigned char* records, size_t n, size_t length,
                     SelectionCounts& counts, PassKernel kernel);

#endif
