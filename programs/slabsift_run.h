// The run: the whole of Slabsift for one command line, and the name check it applies.
#ifndef SLABSIFT_RUN_H
#define SLABSIFT_RUN_H

#include "options.h"
#include "selection.h"

#include <cstdint>

// Returns 0 when the name is longer than four characters with a dot fourth from the end;
// otherwise prints why and returns -1.
int16_t checkExtension(const char* filename);

// The whole run for a command line (options.h), with the given form of the selection pass:
// its stages in order, the names, the input, the raster, the output, the pass and the finish.
// Returns the exit status of a run that ends normally (0 points written, 1 none; 0 for --help
// and --version), while every failure ends through fatal_exit().
int runSlabsift(int argc, char** argv, PassKernel kernel = fastestPassKernel());

#endif
