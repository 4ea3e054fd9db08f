// The GeoTIFF reader on an arbitrary file: examined, and when taken, the window under a small
// tile read and a few cells outside it read a block at a time. The reader is driven directly,
// never GDAL, whatever it declines.
#include "fuzz_window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static const std::string name = scratch_path("grid.tif");
    write_bytes(name, data, size);
    // A tile over the raster's first cells, whatever its georeference: the window is at most a
    // few cells, so that a raster claiming a vast size costs only its blocks.
    read_window_and_cells(readGeoTiff, name, TileExtent{0, 0, 0, 0, 1}, "tif");
    return 0;
}
