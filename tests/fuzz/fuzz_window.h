// What the GeoTIFF and VRT harnesses share: a reader driven directly on the file at path, and
// when it takes the file, nine cells across the whole raster read a block at a time.
#ifndef FUZZ_WINDOW_H
#define FUZZ_WINDOW_H

#include "fuzz_common.h"

#include "formats.h"
#include "geotiff.h"

#include <string>

// read is readGeoTiff or readVrtMosaic; the window is the one under tile, extension the
// format's name in the table.
inline void read_window_and_cells(decltype(&readGeoTiff) read, const std::string& path, const TileExtent& tile,
                                  const char* extension) {
    survive_refusal([&] {
        Raster g;
        std::string why;
        if (!read(g, path.c_str(), &tile, formatNamed(extension), why) || g.source == nullptr) return;
        for (int32_t r : {0, g.nRows / 2, g.nRows - 1})
            for (int32_t c : {0, g.nCols / 2, g.nCols - 1}) (void)g.source->cell(r, c);
    });
}

#endif
