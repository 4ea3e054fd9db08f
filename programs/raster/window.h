// The window a reader that reads only in part reads ahead: the cells under the tile, a cell
// around it. Header-only: the GDAL module, which links nothing of the tool, reads the same one.
#ifndef SLABSIFT_RASTER_WINDOW_H
#define SLABSIFT_RASTER_WINDOW_H

#include "raster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// A window is read whole when it holds at most this many cells, or CELLS_PER_POINT for each of
// the tile's points if that is more: bounds alone never make the run take memory that its
// points do not need. A larger window (bounds that cover far more than the points could fall
// on) is not read; every cell is then read a block at a time where points ask for it.
constexpr double WINDOW_CELLS = 4 << 20;
constexpr double CELLS_PER_POINT = 16;

// The cells under [lo, hi], a cell around on each side, within count cells from origin: first
// and span. Empty when the range lies off the raster (or is NaN).
inline void windowSpan(double lo, double hi, double origin, double cellsize, int32_t count, int32_t& first,
                       int32_t& span) {
    const double a = std::floor((lo - origin) / cellsize) - 1, b = std::floor((hi - origin) / cellsize) + 1;
    first = 0;
    span = 0;
    if (!(a <= b) || b < 0 || a >= count) return;
    first = static_cast<int32_t>(std::max(a, 0.0));
    span = static_cast<int32_t>(std::min(b, count - 1.0)) - first + 1;
}

// Sets the window of g (firstRow, firstCol, windowRows, windowCols) for the tile: the whole
// raster without one, nothing when it is empty or larger than the rule above allows.
inline void chooseWindow(Raster& g, const TileExtent* tile) {
    int32_t firstRow = 0, firstCol = 0, rows = g.nRows, cols = g.nCols;
    if (tile != nullptr) {
        windowSpan(tile->miny, tile->maxy, g.miny, g.cellsize, g.nRows, firstRow, rows);
        windowSpan(tile->minx, tile->maxx, g.minx, g.cellsize, g.nCols, firstCol, cols);
        const double cells = static_cast<double>(rows) * cols;
        if (cells > std::max(WINDOW_CELLS, CELLS_PER_POINT * static_cast<double>(tile->points))) rows = cols = 0;
        if (rows == 0 || cols == 0) rows = cols = 0;
    }
    g.firstRow = firstRow;
    g.firstCol = firstCol;
    g.windowRows = rows;
    g.windowCols = cols;
}

#endif
