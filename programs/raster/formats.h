// The table of raster formats (formats.cpp): for each, the names it takes, the file read beside
// the raster, its reader, and the texts in which a raster of the form is described and its
// reading shown. A new format is one row and one reader.
#ifndef SLABSIFT_FORMATS_H
#define SLABSIFT_FORMATS_H

#include "raster.h"

#include <span>
#include <string>

// The texts of a form (printed by console.cpp): the description's title and cell size line,
// the line that opens the reading and the progress lines that overwrite it.
struct RasterTexts {
    const char* title;     // with the raster's name (and GDAL's driver)
    const char* cellsize;  // the cell size's line
    const char* opening;   // with an empty string: the padding is the format's width
    const char* progress;  // with the share done and a single blank
};

struct RasterFormat {
    // What ends the name after a dot, of any length and compared in any case; an empty one
    // takes every name (a reader that opens whatever its library knows, in the last row).
    const char* extension;
    // The form's name, as the hint to convert another raster names it.
    const char* name;
    RasterTexts texts;
    // The companion file's name from the raster's; nullptr for a format without one.
    std::string (*companion)(const char* name);
    // The reader; one that can read part of a raster reads only under tile (when given).
    void (*read)(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format);
    // The command that converts another raster into this form, before the two names; nullptr
    // when the hint does not offer it.
    const char* conversion;
    // Read through a library (libtiff, GDAL) that a build may leave out: the usage, which names
    // the tool's own grids, does not name it.
    bool library = false;
};

// The rows, in the order in which they are tried: the first that takes a name reads it.
std::span<const RasterFormat> rasterFormats();

// Whether name is under one of GDAL's virtual paths (/vsizip/..., /vsicurl/...): no file of its
// own, read only by GDAL.
bool underGdalPath(const char* name);

// The readers, each in its own file.
void readAsciiGrid(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format);
void readFloatGrid(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format);
#ifdef SLABSIFT_GDAL
// The reader of every other raster, through GDAL: band 1 of a north-up raster with square
// cells, as 32-bit floats with the band's scale and offset applied. It is in the GDAL module
// (gdal_module.h), loaded on its first call; a module that cannot be loaded is a fatal failure.
void readGdalRaster(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format);
#endif

#endif
