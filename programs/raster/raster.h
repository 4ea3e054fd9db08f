// The terrain grid: the Raster value that the selection pass reads (raster.cpp), and what the
// run asks of the raster formats (formats.cpp and a reader a format, in this folder).
#ifndef SLABSIFT_RASTER_H
#define SLABSIFT_RASTER_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

struct Raster;
struct RasterFormat;

// A coordinate system as a file declares it, before anything interprets it: a WKT (a LAS
// file's record, or what GDAL reads of a raster), the text of a ".prj" beside a grid, or GeoTIFF
// keys (the key directory, its doubles and its text, as the GeoTIFF tags and the LAS records of
// the same numbers hold them); and the unit of heights that a raster's band names. Empty where
// the file declares nothing. readByGdal: the reader leaves the file's system to what GDAL reads
// of it.
struct DeclaredSystem {
    std::string wkt;
    std::string prj;
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::string ascii;
    std::string heightUnit;
    bool readByGdal = false;

    bool declared() const { return readByGdal || !wkt.empty() || !prj.empty() || keys.size() >= 4; }
};

// Where a raster read only in part gets the cells it did not read: a reader that reads the
// window of cells under the tile keeps its file open through one of these, for the rare point
// that lies outside the window. It also owns the window's cells.
struct CellSource {
    virtual ~CellSource() = default;
    // The cell at row (from the south) and column col of the whole raster, as the reader reads
    // the cells of its window; a cell that cannot be read is a fatal failure.
    virtual float cell(int32_t row, int32_t col) const = 0;
    // The coordinate system the raster's file declares, asked only by the coordinate check
    // (it may cost the reader a look-up); a reader that does not read it leaves it to GDAL.
    virtual DeclaredSystem declaredSystem() const {
        DeclaredSystem d;
        d.readByGdal = true;
        return d;
    }
};

// Releases the grid's cells, row by row from the north (or the mapping of a mapped grid), and
// leaves it empty; releasing an empty grid does nothing.
void freeRaster(Raster& raster);

// The terrain grid: its description and its cells, together. readRaster() fills one and the
// selection pass only reads it, whatever holds the cells. rows[r] is row r counted from the
// south (the last row in the file is row 0), and rows[r][c] the cell c columns from the west.
// The georeference is held in double precision so that large projected coordinates keep their
// digits; cells are 32-bit floats. hasNODATA says whether the raster names a no-data value at
// all; that value may itself be NaN (as GDAL writes float grids), and then NaN cells are its
// no-data cells.
struct Raster {
    float** rows = nullptr;
    // A binary grid in the host's byte order is mapped, not read: its rows point into this
    // mapping of mappingBytes bytes, and only the row-pointer array is allocated.
    void* mapping = nullptr;
    size_t mappingBytes = 0;
    int32_t nRows = 0;
    int32_t nCols = 0;
    double minx = 0.0;
    double miny = 0.0;
    double cellsize = 0.0;
    float NODATAval = std::numeric_limits<float>::quiet_NaN();
    bool hasNODATA = false;
    // The no-data cells include those a mask marks (an alpha band, a mask of the raster's own),
    // which hold NODATAval (NaN when the raster names no value of its own).
    bool nodataFromMask = false;
    // A raster read only where the tile is (through GDAL) holds the window of windowRows rows
    // of windowCols cells whose south-west cell is row firstRow, column firstCol of the whole
    // raster: rows[r][c] is then the cell of row firstRow + r, column firstCol + c, and source
    // gives every other cell. nRows, nCols and the georeference stay those of the whole raster,
    // so that each point finds the cell it finds in the whole. Without a source, rows hold
    // every cell.
    std::unique_ptr<CellSource> source;
    int32_t firstRow = 0, firstCol = 0, windowRows = 0, windowCols = 0;

    Raster() = default;
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;
    // Released on every way out of its scope, a fatal unwind in the fuzz build included.
    ~Raster() { freeRaster(*this); }
};

// Whether a cell of the grid is a no-data cell.
inline bool isNodata(const Raster& raster, float cell) {
    return raster.hasNODATA && (cell == raster.NODATAval || (raster.NODATAval != raster.NODATAval && cell != cell));
}

// Whether cells of this width and height are square to within rounding: a relative difference
// below 1e-9, as other software writes 3 by 3 (3.0000000000001 by 2.9999999999999). Such cells
// are read as GDAL's ASCII export writes them: of the width.
inline bool squareCells(double width, double height) {
    return width == height || std::fabs(width - height) < 1e-9 * std::max(std::fabs(width), std::fabs(height));
}

// The part of the terrain a run needs: the tile's bounds, from its header, and its point
// count.
struct TileExtent {
    double minx, miny, maxx, maxy;
    uint64_t points;
};

// The raster formats are one table (formats.h): each row names the extension it takes (of any
// length, in any case), the companion file read beside the raster, the reader and the form's
// texts. Today: ".asc" ASCII grid, ".flt" binary grid with its ".hdr", and, in a build with
// GDAL, every other name through GDAL.

// Loads the raster file name into raster with the reader of its format, releasing what raster
// held first, and prints its description. A raster read through GDAL is read only under tile,
// a cell around it (the whole raster without a tile). Every refusal, a name no format takes
// included, is fatal. On return the cursor stands at the start of the last progress line.
void readRaster(const char* name, Raster& raster, const TileExtent* tile = nullptr);

#ifdef SLABSIFT_GDAL
struct LAS14Header;
// Prints one warning line when the LAS file las (named lasName, with the header header) and
// the raster both declare a coordinate system and the two differ: in the horizontal system
// (its linear unit included) or in the unit of heights where both give one; and one when a
// unit of heights cannot be read. Two declarations of the same EPSG codes, or of the same text
// but for blanks, are the same system without further reading; only others load the GDAL module
// (crs_check.cpp).
void checkCoordinateSystems(const char* lasName, FILE* las, const LAS14Header& header, const char* rasterName,
                            const Raster& raster);
#endif

// Returns 0 when a format takes the raster name; otherwise prints why, with how to convert the
// raster, and returns -1.
int16_t checkRasterName(const char* name);

// The last three characters of a name, or the whole name when it is shorter: what the
// extension checks of the LAS names compare.
const char* extensionOf(const char* name);

// The companion file that the raster rasterName is read with (for a binary grid, its header:
// the name DEM_header_name gives); an empty string for a format without one, or a name no
// format takes.
std::string rasterHeaderName(const char* rasterName);

// What the readers share: a progress line of the format's, printed when row r of rows (from the
// south, read from the north) is a multiple of step, showing the share of the rows read.
void reportRow(int32_t rows, int32_t r, int32_t step, const RasterFormat& format);

// Ends the run with "\n<name> is not a regular file\n" when name exists and is something else:
// a pipe, a device or a folder cannot be read as a grid or a LAS file is (and opening a FIFO
// would hold the run until something wrote to it). A name that does not exist is left to the
// reader's own message.
void requireRegularFile(const char* name);

#endif
