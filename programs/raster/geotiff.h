// GeoTIFF and COG read directly with libtiff, and mosaics of them as gdalbuildvrt writes them:
// no GDAL start-up for the common terrain rasters. The reader takes a file only when it
// understands all of it exactly (one band of whole or real numbers, georeferenced north-up by
// its tags, no mask, nothing GDAL would read otherwise); anything else is declined, before
// anything is printed, for GDAL to read as it always has. Built when libtiff is
// (SLABSIFT_TIFF).
#ifndef SLABSIFT_RASTER_GEOTIFF_H
#define SLABSIFT_RASTER_GEOTIFF_H

#include "formats.h"
#include "raster.h"
#include "unscale.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct tiff TIFF;

// An open GeoTIFF: its facts and its blocks (tiles, or strips of rows), decoded as cells.
struct GeoTiff {
    TIFF* tif = nullptr;
    std::string name;
    int32_t rows = 0, cols = 0;
    // The geotransform as GDAL gives it: west edge, cell width, 0, north edge, 0, -cell height.
    double gt[6] = {0, 0, 0, 0, 0, 0};
    Unscale unscale;
    // The sample type's name as GDAL names it ("Float32", "Int16", ...).
    const char* type = "";
    int32_t blockRows = 0, blockCols = 0;
    int32_t blocksAcross = 0;
    // The last failure libtiff gave.
    std::string failure;
    // What the file declares of its coordinate system, for the coordinate check: its GeoTIFF
    // keys as they are (left to GDAL when they hold a vertical system) and the band's unit of
    // heights from GDAL's metadata.
    DeclaredSystem system;

    GeoTiff();
    GeoTiff(const GeoTiff&) = delete;
    GeoTiff& operator=(const GeoTiff&) = delete;
    ~GeoTiff();

    // Opens name and examines what it holds: false, with why, when libtiff cannot open it or
    // it holds anything this reader does not understand exactly.
    bool open(const char* path, std::string& why);
    // The cells of block (across, down) (counted from the north-west), blockRows rows of
    // blockCols each, into out, unscaled; false when libtiff cannot decode the block.
    bool readBlock(int32_t across, int32_t down, float* out);
    // Cells of rows [row, row + n) counted from the north, columns [col, col + m), into out (a
    // row every stride floats), block by block; false as readBlock is.
    bool readRegion(int32_t row, int32_t col, int32_t n, int32_t m, float* out, size_t stride);

    // The file as libtiff reads it (geotiff.cpp).
    struct Source;

private:
    std::unique_ptr<Source> file_;
    std::vector<unsigned char> raw_;
    std::vector<float> block_;
    int bytes_ = 0;
    int kind_ = 0;
    bool tiled_ = false;
};

// The rows of the table (formats.cpp) whose extension is ext.
const RasterFormat& formatNamed(const char* ext);

// The table's reader of ".tif" and ".tiff" names: directly when the file is understood, through
// GDAL otherwise (refused in a build without GDAL, with why). Names under GDAL's /vsi paths go
// to GDAL.
void readTiffRaster(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format);

// The table's reader of ".vrt" names: a mosaic of whole cells of GeoTIFFs, as gdalbuildvrt
// writes it, through the GeoTIFF reader; any other VRT through GDAL.
void readVrtRaster(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format);

// Reads name directly, as readTiffRaster does, or returns false (nothing printed) with why.
// The test of both readers against each other drives it.
bool readGeoTiff(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format,
                 std::string& why);
bool readVrtMosaic(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format,
                   std::string& why);

// What the two readers share: the raster g described (note after its title), its window under
// tile chosen and its reading opened, then the window's cells and rows allocated with the rows
// between two progress lines (step); false, the reading shown done, when the window is empty.
// The reading of a raster they declined (through GDAL, or refused, with why, in a build
// without it); and a number that is the whole of a text, blanks around it allowed (as GDAL's
// tags and VRT elements hold them).
bool startWindow(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format, const char* note,
                 std::unique_ptr<float[]>& window, int32_t& step);
void readDeclined(Raster& raster, const char* name, const TileExtent* tile, const std::string& why);
bool wholeNumber(const std::string& text, double& v);

#endif
