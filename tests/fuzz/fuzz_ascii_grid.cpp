// The ASCII grid reader on arbitrary text.
#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"
#include "slabsift.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static std::string path = scratch_path("grid.asc");
    write_bytes(path, data, size);
    char* argv[] = {const_cast<char*>("Slabsift"), path.data(), nullptr};
    try {
        readRaster(argv);
    } catch (const quorvex_fatal&) {
    }
    freeRaster();
    return 0;
}
