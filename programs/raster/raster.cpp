// The Raster value's release, whatever holds its cells.
#include "raster.h"

#include "reading.h"

#include <cstdlib>
#include <limits>

void freeRaster(Raster& raster) {
    if (raster.mapping != nullptr) {
        unmapCells(raster);
        std::free(raster.rows);
    } else if (raster.source) {  // the window's cells are the source's
        std::free(raster.rows);
        raster.source.reset();
        raster.firstRow = raster.firstCol = raster.windowRows = raster.windowCols = 0;
    } else if (raster.rows != nullptr) {
        for (int32_t r = raster.nRows - 1; r >= 0; --r) std::free(raster.rows[r]);
        std::free(raster.rows);
    }
    raster.rows = nullptr;
    raster.nRows = raster.nCols = 0;
    raster.minx = raster.miny = raster.cellsize = 0.0;
    raster.NODATAval = std::numeric_limits<float>::quiet_NaN();
    raster.hasNODATA = false;
    raster.nodataFromMask = false;
}
