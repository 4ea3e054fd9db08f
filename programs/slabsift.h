// Slabsift: the tool's own routines and its raster grid, shared by its entry, its tests and
// its fuzz harnesses.
#ifndef SLABSIFT_H
#define SLABSIFT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A file closed on every path out of the routine that opened it, a fatal unwind in the fuzz
// build included. Paths that write release it and check fclose themselves.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The raster grid, filled once by readRaster() and read by the selection pass. Row 0 is the
// southernmost row (the last one in the file), column 0 the westernmost. The georeference is
// held in double precision so that large projected coordinates keep their digits; cells are
// 32-bit floats. _NODATAval is NaN when the raster names no no-data value (NaN equals no cell).
extern float** _raster;
extern int32_t _nRows;
extern int32_t _nCols;
extern double _minx;
extern double _miny;
extern double _cellsize;
extern float _NODATAval;

// Loads the raster named by argv[1] (".asc" ASCII grid, or ".flt" binary grid with its ".hdr")
// and prints its description. Every refusal is fatal. On return the cursor stands at the
// start of the last progress line.
void readRaster(char** argv);

// The last three characters of a name, or the whole name when it is shorter: what the
// extension checks compare.
const char* extensionOf(const char* name);

// The header file that the raster rasterName is read with: for a binary grid (".flt") the name
// without its last four characters, then ".hdr"; for any other raster an empty string.
std::string rasterHeaderName(const char* rasterName);

// Releases the grid, row by row from the north, and leaves it empty.
void freeRaster();

// Prints the command-line usage.
void usage();

// Returns 0 when the name is longer than four characters with a dot fourth from the end;
// otherwise prints why and returns -1.
int16_t checkExtension(const char* filename);

// The whole run for a command line; returns the exit status of a run that ends normally (0
// points written, 1 none), while every failure ends through fatal_exit().
int slabsift_run(int argc, char** argv);

#endif
