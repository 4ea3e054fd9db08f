// Slabsift: the tool's own routines and its raster grid, shared by its entry, its tests and
// its fuzz harnesses.
#ifndef SLABSIFT_H
#define SLABSIFT_H

#include <cstdint>
#include <limits>
#include <string>

struct Raster;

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

    Raster() = default;
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;
    // Released on every way out of its scope, a fatal unwind in the fuzz build included.
    ~Raster() { freeRaster(*this); }
};

// Whether a cell of the grid is a no-data cell.
inline bool is_nodata(const Raster& raster, float cell) {
    return raster.hasNODATA && (cell == raster.NODATAval || (raster.NODATAval != raster.NODATAval && cell != cell));
}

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
enum class PassKernel { Scalar, AVX2 };

// The fastest form this CPU runs, found once.
PassKernel fastestPassKernel();

// Tests n records of length bytes each (at least 16), stored one after another from records,
// against the grid: a record whose cell floor((y - miny) / cellsize), floor((x - minx) /
// cellsize) lies outside the grid counts as outside, one over a no-data cell as such, and one
// whose z lies in [LowLimit + cell, HighLimit + cell] is kept. Moves the kept records, in their
// order and unchanged, to the front of records, adds to counts, and returns how many it kept.
size_t selectRecords(const Raster& grid, const Selection& s, unsigned char* records, size_t n, size_t length,
                     SelectionCounts& counts, PassKernel kernel);

// The raster formats are one table in raster.cpp: each row names the extension it takes (of any
// length, in any case), the companion file read beside the raster, and the reader. Today: ".asc"
// ASCII grid, and ".flt" binary grid with its ".hdr".

// Loads the raster file name into raster with the reader of its format, releasing what raster
// held first, and prints its description. Every refusal, a name no format takes included, is
// fatal. On return the cursor stands at the start of the last progress line.
void readRaster(const char* name, Raster& raster);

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

// Ends the run with "\n<name> is not a regular file\n" when name exists and is something else:
// a pipe, a device or a folder cannot be read as a grid or a LAS file is (and opening a FIFO
// would hold the run until something wrote to it). A name that does not exist is left to the
// reader's own message.
void requireRegularFile(const char* name);

// Prints the command-line usage.
void usage();

// Returns 0 when the name is longer than four characters with a dot fourth from the end;
// otherwise prints why and returns -1.
int16_t checkExtension(const char* filename);

// The run's console figures, in 64 bits: a LAS 1.4 file may state more than 2^32 points.
// reportStep: the records between two progress lines of a pass over N records (N div 100, or
// N x 100 when that is 0). progressFigure: the whole percent of N that done records are
// (done < N), without overflow for any N. shareOf: count as a percentage of N, 0 for N = 0.
uint64_t reportStep(uint64_t N);
int progressFigure(uint64_t done, uint64_t N);
double shareOf(uint64_t count, uint64_t N);

// The whole run for a command line, with the given form of the selection pass; returns the
// exit status of a run that ends normally (0 points written, 1 none), while every failure ends
// through fatal_exit().
int slabsift_run(int argc, char** argv, PassKernel kernel = fastestPassKernel());

#endif
