// The ESRI ASCII grid: its header of keyword and value pairs, then its cells as text, parsed
// whole whatever the tile.
#include "Quorvex_LiDAR.h"
#include "ascii_cells.h"
#include "console.h"
#include "formats.h"
#include "grid_header.h"
#include "reading.h"

#include <cstdio>
#include <string>
#include <string_view>

void readAsciiGrid(Raster& g, const char* name, const TileExtent*, const RasterFormat& format) {
    requireRegularFile(name);
    File f(std::fopen(name, "r"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // the text is read in blocks of its own
    TextStream s{f.get(), name, textBlock(f.get(), name)};
    auto next = [&](std::string_view& token) { return nextToken(s, token); };

    // The header runs until each of its six places is given or, once it has five pairs, up to
    // a token in a keyword's place that is a number: the first cell of a grid without a no-data
    // pair.
    HeaderPairs h;
    unsigned long long dataStart = 0;
    std::string firstCell;
    for (;;) {
        dataStart = offsetOf(s);
        if (described(h) && h.given[NODATA]) break;
        std::string_view keyword;
        if (!next(keyword)) break;  // a header that stops short is refused below
        float cell = 0.0f;
        if (h.pairs >= 5 && parseNumber(keyword, cell)) {
            firstCell = keyword;
            break;
        }
        takePair(h, keyword, next, name, false);
    }
    describeFrom(g, h, name);
    printRasterDescription(format, name, g);

    // Every cell takes at least a character and a separator: a header that claims more is
    // refused before anything is allocated.
    const unsigned long long cells = static_cast<unsigned long long>(g.nRows) * static_cast<unsigned long long>(g.nCols);
    const unsigned long long size = fileSize(f.get(), name);
    if ((size > dataStart ? size - dataStart : 0) < 2 * cells)
        fatal("\nRaster file %s is too short for %d rows of %d cells\n", name, g.nRows, g.nCols);

    const int32_t step = progressStep(g, 50);
    printRasterOpening(format);
    // A grid without cells loads empty: its rows are not allocated, so that a count of rows
    // over zero columns cannot make the tool take memory for nothing.
    if (cells == 0) return reportRowsWithoutCells(g, step, format);
    allocateRows(g);
    bool pending = !firstCell.empty();
    const CellKernel kernel = bestCellKernel();
    for (int32_t r = g.nRows - 1; r >= 0; --r) {
        float* row = allocateRow(g, r);
        int32_t c = 0;
        if (pending) {
            parseNumber(firstCell, row[c++]);
            pending = false;
        }
        c += static_cast<int32_t>(nextCells(s, kernel, row + c, static_cast<size_t>(g.nCols - c)));
        if (c < g.nCols) {
            std::string_view token;
            if (!next(token))
                fatal("\nRaster file %s ends at row %d, column %d, before its last cell\n", name, g.nRows - r, c + 1);
            fatal("\nRaster file %s: the cell at row %d, column %d (%.*s) is not a number\n", name, g.nRows - r, c + 1,
                  shown(token), token.data());
        }
        reportRow(g.nRows, r, step, format);
    }
}
