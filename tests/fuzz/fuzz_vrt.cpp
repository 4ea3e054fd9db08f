// The VRT mosaic reader on an arbitrary description: examined, and when taken, the window under
// a small tile read and a few cells outside it read a block at a time. Its sources may name
// part.tif, a GeoTIFF of 6 rows of 8 cells of 2 units from (1000, 2000) (the geotiff harness's
// seed float32.tif) beside it. The reader is driven directly, never GDAL, whatever it declines.
#include "fuzz_window.h"

#include <fstream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static const std::string name = scratch_path("mosaic.vrt");
    static const bool sourceWritten = [] {
        std::ifstream in(FUZZ_CORPUS_DIR "/geotiff/float32.tif", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string tiff = bytes.str();
        write_bytes(scratch_path("part.tif"), reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size());
        return true;
    }();
    (void)sourceWritten;
    write_bytes(name, data, size);
    read_window_and_cells(readVrtMosaic, name, TileExtent{1000, 2000, 1004, 2004, 1}, "vrt");
    return 0;
}
