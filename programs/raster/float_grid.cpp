// The ESRI binary float grid: its ".hdr" header, in the classic six-pair form or in the keyword
// form GDAL's EHdr driver writes, then its cells as 32-bit floats in either byte order, mapped
// whole (only the pages the points fall on are read) whatever the tile.
#include "Quorvex_LiDAR.h"
#include "ascii_cells.h"
#include "console.h"
#include "formats.h"
#include "grid_header.h"
#include "reading.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool bigEndianFrom(std::string_view value, const char* header) {
    if (sameWordAnyCase(value, "MSBFIRST") || sameWordAnyCase(value, "M")) return true;
    if (sameWordAnyCase(value, "LSBFIRST") || sameWordAnyCase(value, "L") || sameWordAnyCase(value, "I"))
        return false;
    fatal("\nRaster header %s: byte order %.*s is neither MSBFIRST nor LSBFIRST\n", header,
          shown(value), value.data());
}

// The classic header: its pairs by name or by place (grid_header.h). Returns whether the grid is
// big-endian.
bool readClassicHeader(Raster& g, const std::vector<std::string>& t, const char* header) {
    size_t at = 0;
    auto next = [&](std::string_view& token) {
        if (at >= t.size()) return false;
        token = t[at++];
        return true;
    };
    HeaderPairs h;
    for (std::string_view keyword; next(keyword);) takePair(h, keyword, next, header, true);
    describeFrom(g, h, header);
    return h.given[BYTEORDER] && bigEndianFrom(h.value[BYTEORDER], header);
}

// GDAL's EHdr header: keyword and value pairs in any order and case. ULXMAP and ULYMAP are the
// centre of the upper-left cell.
bool readEhdrHeader(Raster& g, const std::vector<std::string>& t, const char* header) {
    // Once one value is missing the pairs no longer line up, so no keyword can be named.
    if (t.size() % 2 != 0) fatal("\nRaster header %s: a keyword lacks its value\n", header);
    auto find = [&](const char* keyword) -> const std::string* {
        for (size_t at = 0; at + 1 < t.size(); at += 2)
            if (sameWordAnyCase(t[at], keyword)) return &t[at + 1];
        return nullptr;
    };
    auto need = [&](const char* keyword) -> const std::string& {
        const std::string* v = find(keyword);
        if (v == nullptr) fatal("\nRaster header %s lacks the keyword %s\n", header, keyword);
        return *v;
    };
    g.nRows = headerCount(need("NROWS"), "NROWS", header);
    g.nCols = headerCount(need("NCOLS"), "NCOLS", header);
    const double xdim = headerCellsize(need("XDIM"), "cellsize", header);
    const double ydim = headerCellsize(need("YDIM"), "cellsize", header);
    if (!squareCells(xdim, ydim)) refuseKeyword(header, "YDIM", need("YDIM"), "cells must be square: XDIM and YDIM must be equal");
    g.cellsize = xdim;
    // ULXMAP and ULYMAP are the upper-left cell's centre: the corner lies half a cell west of
    // it and the rows less half a cell south.
    headerNumber(need("ULXMAP"), "ULXMAP", header);
    headerNumber(need("ULYMAP"), "ULYMAP", header);
    g.minx = shiftedByHalfCells(need("ULXMAP"), need("XDIM"), -1);
    g.miny = shiftedByHalfCells(need("ULYMAP"), need("YDIM"), 1 - 2 * static_cast<long long>(g.nRows));

    if (const std::string* v = find("NBANDS"); v && headerNumber(*v, "NBANDS", header) != 1)
        refuseKeyword(header, "NBANDS", *v, "one band only");
    if (const std::string* v = find("NBITS"); v && headerNumber(*v, "NBITS", header) != 32)
        refuseKeyword(header, "NBITS", *v, "32-bit cells only");
    if (const std::string* v = find("PIXELTYPE"); v && !sameWordAnyCase(*v, "FLOAT"))
        refuseKeyword(header, "PIXELTYPE", *v, "FLOAT cells only");
    if (const std::string* v = find("SKIPBYTES"); v && headerNumber(*v, "SKIPBYTES", header) != 0)
        refuseKeyword(header, "SKIPBYTES", *v, "the grid must start at its first byte");
    for (const char* rowBytes : {"BANDROWBYTES", "TOTALROWBYTES"})
        if (const std::string* v = find(rowBytes); v && headerNumber(*v, rowBytes, header) != 4.0 * g.nCols)
            refuseKeyword(header, rowBytes, *v, "a row must be its columns x 4 bytes");
    if (const std::string* v = find("NODATA")) {
        g.NODATAval = headerNodata(*v, header);
        g.hasNODATA = true;
    }
    const std::string* order = find("BYTEORDER");
    return order != nullptr && bigEndianFrom(*order, header);
}

// Any token counts, not only those at keyword positions, so that a value missing earlier in
// the header still leads to the keyword form and its own message.
bool isEhdr(const std::vector<std::string>& t) {
    for (const std::string& token : t)
        for (const char* keyword : {"ULXMAP", "ULYMAP", "XDIM", "YDIM"})
            if (sameWordAnyCase(token, keyword)) return true;
    return false;
}

}  // namespace

void readFloatGrid(Raster& g, const char* name, const TileExtent*, const RasterFormat& format) {
    const std::string header = rasterHeaderName(name);
    requireRegularFile(header.c_str());
    File h(std::fopen(header.c_str(), "r"));
    if (!h) fatal("Failed to open file %s for reading\n", header.c_str());
    std::vector<std::string> tokens;
    {
        TextStream s{h.get(), header.c_str(), textBlock(h.get(), header.c_str())};
        std::string_view token;
        while (nextToken(s, token)) tokens.emplace_back(token);
    }
    const bool bigEndian = isEhdr(tokens) ? readEhdrHeader(g, tokens, header.c_str())
                                           : readClassicHeader(g, tokens, header.c_str());
    printRasterDescription(format, name, g);
    h.reset();

    requireRegularFile(name);
    File f(std::fopen(name, "rb"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // each row is one read, straight into the row
    const unsigned long long need = 4ull * static_cast<unsigned long long>(g.nRows) * static_cast<unsigned long long>(g.nCols);
    const unsigned long long size = fileSize(f.get(), name);
    if (size != need)
        fatal("\nRaster file %s holds %llu bytes; %d rows of %d 4-byte cells need %llu\n", name, size, g.nRows,
              g.nCols, need);

    const int32_t step = progressStep(g, 10);
    printRasterOpening(format);
    // no cells: an empty grid, as for the ASCII grid
    if (need == 0) return reportRowsWithoutCells(g, step, format);
    allocateRows(g);
    if (!bigEndian && mapCells(g, f.get(), name, need)) {
        float* const cells = static_cast<float*>(g.mapping);
        for (int32_t r = g.nRows - 1; r >= 0; --r) {
            g.rows[r] = cells + static_cast<size_t>(g.nRows - 1 - r) * static_cast<size_t>(g.nCols);
            reportRow(g.nRows, r, step, format);
        }
        return;
    }
    for (int32_t r = g.nRows - 1; r >= 0; --r) {
        float* row = allocateRow(g, r);
        checked_io("read", name, f.get(),
                   [&] { return std::fread(row, sizeof(float), g.nCols, f.get()) == static_cast<size_t>(g.nCols); });
        if (bigEndian)
            for (int32_t c = 0; c < g.nCols; ++c) {
                uint32_t bits;
                std::memcpy(&bits, &row[c], 4);
                bits = __builtin_bswap32(bits);
                std::memcpy(&row[c], &bits, 4);
            }
        reportRow(g.nRows, r, step, format);
    }
}
