// The ASCII grid reader on arbitrary text.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static std::string grid = scratch_path("grid.asc");
    write_bytes(grid, data, size);
    load_raster(grid);
    return 0;
}
