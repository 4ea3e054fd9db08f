// The VRT mosaic reader on an arbitrary description: examined, and when taken, the window under
// a small tile read and a few cells outside it read a block at a time. Its sources may name
// part.tif, a GeoTIFF of 6 rows of 8 cells of 2 units from (1000, 2000) (the geotiff harness's
// seed float32.tif) beside it. The reader is driven directly, never GDAL, whatever it declines.
#include "fuzz_common.h"

#include "formats.h"
#include "geotiff.h"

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
    survive_refusal([&] {
        Raster g;
        std::string why;
        const TileExtent tile{1000, 2000, 1004, 2004, 1};
        if (!readVrtMosaic(g, name.c_str(), &tile, formatNamed("vrt"), why) || g.source == nullptr) return;
        for (int32_t r : {0, g.nRows / 2, g.nRows - 1})
            for (int32_t c : {0, g.nCols / 2, g.nCols - 1}) (void)g.source->cell(r, c);
    });
    return 0;
}
