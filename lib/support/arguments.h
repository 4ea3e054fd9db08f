// The checks of the family's command-line arguments: numbers, flags and rasters.
#ifndef QUORVEX_SUPPORT_ARGUMENTS_H
#define QUORVEX_SUPPORT_ARGUMENTS_H

#include <cstdint>
#include <string>

// Returns when str holds only digits, at most one '.' and at most one '-', and is not a lone
// '.' or '-'; otherwise prints "\nInvalid argument value (%s)\n" and ends the process (-1).
void check_numeric_argument(const char* str);

// Returns 0 for exactly "Y", "N", "y" or "n"; otherwise prints why and returns -1.
int16_t check_YN(const char* text);

// Checks a raster argument: its extension must be "asc" or "flt", and a "flt" grid needs its
// header beside it, named exactly as the grid without its last four characters, then ".hdr".
// Returns on success; a refusal ends the process (-1). The raster itself is never opened.
void check_DEM(const char* str);

// The header file of the binary float grid named dem, as GDAL finds it: the name without its
// last four characters (the dot and the extension), then ".hdr" with its letters in any case
// (dem.HDR beside dem.flt, DEM.HDR beside DEM.FLT). When several exist, the lower-case one,
// then the one whose letters take the case of the extension's, then the others; when none
// does, the lower-case name. Nothing is opened.
std::string DEM_header_name(const char* dem);

#endif
