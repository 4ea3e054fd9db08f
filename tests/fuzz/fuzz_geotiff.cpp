// The GeoTIFF reader on an arbitrary file: examined, and when taken, the window under a small
// tile read and a few cells outside it read a block at a time. The reader is driven directly,
// never GDAL, whatever it declines.
#include "fuzz_common.h"

#include "formats.h"
#include "geotiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static const std::string name = scratch_path("grid.tif");
    write_bytes(name, data, size);
    survive_refusal([&] {
        Raster g;
        std::string why;
        // A tile over the raster's first cells, whatever its georeference: the window is at
        // most a few cells, so that a raster claiming a vast size costs only its blocks.
        const TileExtent tile{0, 0, 0, 0, 1};
        if (!readGeoTiff(g, name.c_str(), &tile, formatNamed("tif"), why) || g.source == nullptr) return;
        for (int32_t r : {0, g.nRows / 2, g.nRows - 1})
            for (int32_t c : {0, g.nCols / 2, g.nCols - 1}) (void)g.source->cell(r, c);
    });
    return 0;
}
