// Reads a raster with one named reader and writes what it read to a file: the description and
// every cell of the whole raster, each as the pass would find it (from the window read ahead,
// or from the raster's source), as the bits of its float. test_both_readers.py compares the
// direct GeoTIFF reader's dump with GDAL's.
//
//   raster_dump tiff|vrt|gdal RASTER OUT [MINX MINY MAXX MAXY POINTS]
//
// A reader that declines the raster writes "declined: <why>" alone.
#include "geotiff.h"
#include "raster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

unsigned bits(float v) {
    unsigned b;
    std::memcpy(&b, &v, 4);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 9) {
        std::fprintf(stderr, "usage: raster_dump tiff|vrt|gdal RASTER OUT [MINX MINY MAXX MAXY POINTS]\n");
        return 2;
    }
    const std::string reader = argv[1];
    TileExtent tile{};
    if (argc == 9)
        tile = {std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7]),
                std::strtoull(argv[8], nullptr, 10)};
    const TileExtent* given = argc == 9 ? &tile : nullptr;
    Raster g;
    std::string why;
    bool read = true;
    if (reader == "tiff") read = readGeoTiff(g, argv[2], given, formatNamed("tif"), why);
    else if (reader == "vrt") read = readVrtMosaic(g, argv[2], given, formatNamed("vrt"), why);
    else readGdalRaster(g, argv[2], given, formatNamed(""));
    FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) return 2;
    if (!read) {
        std::fprintf(out, "declined: %s\n", why.c_str());
        return std::fclose(out) == 0 ? 0 : 2;
    }
    std::fprintf(out, "%d rows, %d columns, corner %.17g %.17g, cell %.17g, no-data %s %08x\n", g.nRows, g.nCols,
                 g.minx, g.miny, g.cellsize, g.hasNODATA ? "yes" : "no", bits(g.NODATAval));
    std::fprintf(out, "window %d %d %d %d\n", g.firstRow, g.firstCol, g.windowRows, g.windowCols);
    for (int32_t r = 0; r < g.nRows; ++r) {
        for (int32_t c = 0; c < g.nCols; ++c) {
            const int32_t wr = r - g.firstRow, wc = c - g.firstCol;
            const bool inWindow = g.source == nullptr || (wr >= 0 && wr < g.windowRows && wc >= 0 && wc < g.windowCols);
            const float v = inWindow ? g.rows[g.source ? wr : r][g.source ? wc : c] : g.source->cell(r, c);
            std::fprintf(out, "%08x%c", bits(v), c + 1 == g.nCols ? '\n' : ' ');
        }
    }
    return std::fclose(out) == 0 ? 0 : 2;
}
