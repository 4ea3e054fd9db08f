// The coordinate check's first steps, without GDAL (crs_check.cpp): what the LAS file and a
// grid's ".prj" declare, and whether two declarations are the same system on their face.
#ifndef SLABSIFT_CRS_CHECK_H
#define SLABSIFT_CRS_CHECK_H

#include "raster.h"

#include <array>
#include <cstdio>
#include <string>

struct LAS14Header;

// The system a LAS file declares in its variable-length records (and a 1.4 file's extended
// ones, after the points): the WKT record (2112), and the GeoTIFF keys (34735, with 34736 and
// 34737); a record cut short by the file's end, or of more than a MiB, is not read.
DeclaredSystem lasDeclaredSystem(FILE* las, const LAS14Header& header);

// The names a ".prj" beside an ASCII or binary float grid may have: the grid's name with its
// extension's three letters replaced by "prj", or by "PRJ".
std::array<std::string, 2> prjNames(const char* rasterName);

// The text of the first ".prj" of the grid's that exists (its first MiB), as the grid's system.
DeclaredSystem prjDeclaredSystem(const char* rasterName);

// True when the two declarations are the same system without any database: the same text but
// for blanks (outside quotes), the same GeoTIFF keys, or the same EPSG codes (the keys' codes, a
// WKT's authority) with nothing else declared that could tell them apart. False says only that
// this cannot tell: GDAL decides then.
bool sameSystemOnItsFace(const DeclaredSystem& a, const DeclaredSystem& b);

#endif
