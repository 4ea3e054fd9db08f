// What a run prints on its way, each text once: the usage, the raster's description and its
// reading progress, the coordinate check's warnings, the limits, the files, the pass's
// progress, the summary and the closing lines, and the figures they show. Failures' messages
// are not here: each stays beside the code that raises it (fatal()).
//
// Others read these texts, so change them knowingly:
// - examples/slabsift-tiles takes each tile's counts from the summary lines and the input's point
//   count from the files lines: a line that stops ending in "meet selection criteria", "of
//   input) do not", "on NODATA raster cells", "outside the raster" or that stops being the count
//   followed by " points" leaves its report's columns empty;
// - tests/reader/readback.py, tests/hostile/hostile_corpus.py, tests/cli/slabsift_cli.py and
//   bench/scale read the summary lines too;
// - the CLI tests compare whole consoles with tests/cli/expected/: after a change here, refresh
//   them from the build (`cmake --build build --target cli_expected`, see CONTRIBUTING.md) and
//   read the difference before committing it.
#ifndef SLABSIFT_CONSOLE_H
#define SLABSIFT_CONSOLE_H

#include "raster.h"

#include <cstdint>

// Prints the command-line usage: the family's five arguments, with the extensions of the raster
// formats.
void usage();

// Prints the usage with the options before the five arguments, and what each option does
// (--help, and a command line with an unknown option).
void helpUsage();

// Prints "Slabsift <version>" on a line of its own (--version).
void printVersion();

// The raster's description, in its format's texts (each format's row in raster/formats.cpp says
// them): its title with the name (and for a raster read through GDAL, the
// GDAL driver's name), the counts, the corner, the cell size and the no-data value ("none" when
// the raster names none, "mask" when a mask alone marks the no-data cells, the value followed by
// "or mask" when both do).
void printRasterDescription(const RasterFormat& format, const char* name, const Raster& g, const char* driver = "");

// The line that opens the reading of the cells; the progress lines overwrite it.
void printRasterOpening(const RasterFormat& format);

// A progress line of the reading, with the share of rows read in percent; flushed.
void printRasterProgress(const RasterFormat& format, int32_t done);

// The coordinate check's warnings: the LAS file and the raster declare different systems (each
// described), or a side's height unit cannot be read, so that its heights are compared with
// the other's as they are.
void printSystemsDiffer(const char* lasName, const char* lasSystem, const char* rasterName, const char* rasterSystem);
void printUnknownHeightUnit(const char* unit, const char* name, const char* other);

// The band's limits relative to the raster.
void printLimits(double LowLimit, double HighLimit);

// The input's name, its point count and the output's name.
void printFiles(const char* inName, uint64_t N, const char* outName);

// The line after the files lines for an output named as COPC (.copc.laz), which the run
// writes as plain LAZ: its points in LAZ chunks, without COPC's octree.
void printPlainLaz(const char* outName);

// A progress line of the pass, with the share of records done in percent; flushed.
void printPassProgress(int done);

// The four counts of the pass, each with its share of the N points of the input (shareOf: 0.00
// when the input is empty).
void printSummary(uint64_t N, uint64_t cntReturnsIn, uint64_t cntReturnsNoSelection, uint64_t cntReturnsOnNODATA,
                  uint64_t cntReturnsOut);

// The line shown while the output's header is written and the file put in place.
void printUpdating(const char* outName);

// The end of a run that wrote points: update_header's own line (the run writes the header from
// its sums instead of calling it, and says what it would say), then the elapsed time.
void printUpdated(const char* outName, double seconds);

// The end of a run that kept no point: the output is erased.
void printErased(const char* outName);

// The elapsed time, the run's last line.
void printCompleted(double seconds);

// The run's console figures, in 64 bits: a LAS 1.4 file may state more than 2^32 points.
// reportStep: the records between two progress lines of a pass over N records (N div 100, or
// N x 100 when that is 0). progressFigure: the whole percent of N that done records are
// (done < N), without overflow for any N. shareOf: count as a percentage of N, 0 for N = 0.
uint64_t reportStep(uint64_t N);
int progressFigure(uint64_t done, uint64_t N);
double shareOf(uint64_t count, uint64_t N);

#endif
