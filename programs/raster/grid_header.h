// What the ASCII grid and the binary float grid's ".hdr" have in common: keyword and value
// pairs, their values checked and named in messages, and corners summed from their texts
// exactly (grid_header.cpp).
#ifndef SLABSIFT_GRID_HEADER_H
#define SLABSIFT_GRID_HEADER_H

#include "height_units.h"  // sameWordAnyCase
#include "raster.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// How much of a token a message shows (printed with "%.*s"): enough to recognise it, and a
// cell of a million characters does not make a message of a million.
int shown(std::string_view token);

// The header's values, each refused with a message naming the file and the label when it is
// not what the label needs.
[[noreturn]] void headerEnds(const char* file);
double headerNumber(std::string_view token, const char* label, const char* file);
int32_t headerCount(std::string_view token, const char* label, const char* file);
double headerCellsize(std::string_view token, const char* label, const char* file);
float headerNodata(std::string_view token, const char* file);
[[noreturn]] void refuseKeyword(const char* header, const char* keyword, std::string_view value, const char* why);

// value + halfCells x cell / 2, from the two numbers' texts, exactly, then rounded to the nearest
// double. halfCells is -1 for a corner from the centre of its cell.
double shiftedByHalfCells(std::string_view value, std::string_view cell, long long halfCells);

// What the pairs of an ASCII grid's header or of a classic ".hdr" give. The first six fields
// are also the places of the usual order (ncols, nrows, xllcorner, yllcorner, cellsize,
// NODATA_value): a pair whose keyword the format knows gives its own field wherever it
// stands, and a pair with any other keyword (misspelt, translated) gives the field of its
// place, so that such headers in the usual order load as they always have.
enum Field { NCOLS, NROWS, XLL, YLL, CELLSIZE, NODATA, DX, DY, BYTEORDER, FIELDS };

struct HeaderPairs {
    std::string value[FIELDS];
    bool given[FIELDS] = {};
    bool centre[2] = {};  // of XLL and YLL
    int pairs = 0;
    int place = 0;  // of the next pair
};

// The next token of a header; false at its end.
using NextToken = std::function<bool(std::string_view& token)>;

// Whether the header says enough to lay the grid out: counts, corner and cell size.
bool described(const HeaderPairs& h);

// Takes the pair that starts with keyword, reading its value with next. A classic header
// knows byteorder, and reads nothing of a pair with another keyword past the six places.
void takePair(HeaderPairs& h, std::string_view keyword, const NextToken& next, const char* file, bool classic);

// The grid's description from its header's pairs; the values are checked in the usual order.
void describeFrom(Raster& g, const HeaderPairs& h, const char* file);

#endif
