// The binary grid reader on an arbitrary header and grid. The input's first two bytes give the
// header's length (little-endian); the header's bytes follow and the rest is the grid.
#include "fuzz_common.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static std::string grid = scratch_path("grid.flt");
    static const std::string header = scratch_path("grid.hdr");
    const size_t prefix = std::min<size_t>(size, 2);
    const size_t stated = size >= 2 ? data[0] | data[1] << 8 : 0;
    const size_t headerBytes = std::min(stated, size - prefix);
    write_bytes(header, data + prefix, headerBytes);
    write_bytes(grid, data + prefix + headerBytes, size - prefix - headerBytes);
    load_raster(grid);
    return 0;
}
