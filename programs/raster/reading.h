// What the readers of the tool's own grids share: progress over rows, rows allocated one by one,
// the size of a file and the block its text is read in (reading.cpp), and a binary grid mapped
// into memory rather than read (grid_mapping.cpp).
#ifndef SLABSIFT_READING_H
#define SLABSIFT_READING_H

#include "raster.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Rows report at every step-th row (divisor steps in all). A grid too small for a whole step has
// only its last row (row 0) report.
int32_t progressStep(const Raster& g, int32_t divisor);

// A grid of rows without columns keeps no rows, yet reports as any grid of its row count does.
void reportRowsWithoutCells(const Raster& g, int32_t step, const RasterFormat& format);

// Rows are separate allocations; the array leaves the rows not yet allocated null, so that
// freeRaster can run after a failure part way. Each failure is fatal.
void allocateRows(Raster& g);
float* allocateRow(Raster& g, int32_t r);

unsigned long long fileSize(FILE* f, const char* name);

// The block a text file is read in: the file whole when it is smaller than a block, so that a
// small header or grid does not take (and clear) a megabyte of buffer.
size_t textBlock(FILE* f, const char* name);

// Maps the bytes of the grid file f, watched, into g.mapping; false when another grid is
// mapped already, which leaves this one to be read. unmapCells releases the mapping.
bool mapCells(Raster& g, FILE* f, const char* name, unsigned long long bytes);
void unmapCells(Raster& g);

#endif
