// What the readers share (reading.h), and what the run and the GDAL module ask of them
// (raster.h): the progress lines and the check of a name that is not a regular file.
#include "reading.h"

#include "Quorvex_LiDAR.h"
#include "ascii_cells.h"
#include "console.h"

#include <cstdlib>
#include <sys/stat.h>

int32_t progressStep(const Raster& g, int32_t divisor) {
    const int32_t step = g.nRows / divisor;
    return step != 0 ? step : g.nRows * 100;
}

// Row r is read when rows - 1 down to r are: the figure is their share of the rows, rounded
// down, so that it reaches 100 with the last row and no sooner.
void reportRow(int32_t rows, int32_t r, int32_t step, const RasterFormat& format) {
    if (r % step != 0) return;
    const long long read = static_cast<long long>(rows) - r;
    printRasterProgress(format, static_cast<int32_t>(read * 100 / rows));
}

void reportRowsWithoutCells(const Raster& g, int32_t step, const RasterFormat& format) {
    if (g.nRows == 0) return;
    for (int32_t r = (g.nRows - 1) / step * step; r >= 0; r -= step) reportRow(g.nRows, r, step, format);
}

void allocateRows(Raster& g) {
    g.rows = static_cast<float**>(std::calloc(g.nRows > 0 ? g.nRows : 1, sizeof(float*)));
    if (g.rows == nullptr) fatal("\nUnable to allocate memory for raster array\n");
}

float* allocateRow(Raster& g, int32_t r) {
    g.rows[r] = static_cast<float*>(std::malloc(g.nCols > 0 ? sizeof(float) * g.nCols : 1));
    if (g.rows[r] == nullptr) fatal("\nUnable to allocate memory for raster row %d\n", r);
    return g.rows[r];
}

unsigned long long fileSize(FILE* f, const char* name) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) fatal_io("read", name, nullptr);
    return static_cast<unsigned long long>(st.st_size);
}

size_t textBlock(FILE* f, const char* name) {
    const unsigned long long size = fileSize(f, name);
    return size < TEXT_BLOCK ? static_cast<size_t>(size) + 1 : TEXT_BLOCK;
}

void requireRegularFile(const char* name) {
    struct stat st {};
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) fatal("\n%s is not a regular file\n", name);
}
