// The whole run on an arbitrary LAS file over a fixed 4 x 4 grid with a no-data cell.
#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"
#include "slabsift_run.h"

#include <unistd.h>

namespace {

// The cells cover 0 to 40 in x and y. The second row holds the declared no-data value and the last
// cell reads nan, so both kinds of unusable cell are met.
const char GRID[] =
    "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
    "1 2 3 4\n5 -9999 7 8\n9 10 11 12\n13 14 15 nan\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static std::string grid = scratch_path("ground.asc");
    static std::string input = scratch_path("input.las");
    static std::string output = scratch_path("output.las");
    static const bool gridWritten = [] {
        // The static initialiser runs this once per process; sizeof GRID - 1 leaves the
        // terminating NUL out of the file.
        write_bytes(grid, reinterpret_cast<const uint8_t*>(GRID), sizeof GRID - 1);
        return true;
    }();
    (void)gridWritten;
    write_bytes(input, data, size);
    char* argv[] = {const_cast<char*>("Slabsift"), grid.data(), input.data(), output.data(),
                    const_cast<char*>("-1"), const_cast<char*>("2.5"), nullptr};
    survive_refusal([&] {
        slabsift_run(6, argv);
    });
    // Removed so that the next input does not start with this one's output.
    unlink(output.c_str());
    return 0;
}
