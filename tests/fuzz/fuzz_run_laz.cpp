// The whole run on an arbitrary file named .laz, to a .laz output, over the fixed grid of the
// run harness: the block reader's preamble and LAZ set-up, the decoder in the pass, the encoder
// and what follows the points. Its seeds are the laz_decode harness's LAZ files.
#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"
#include "slabsift_run.h"

#include <unistd.h>

namespace {

const char GRID[] =
    "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
    "1 2 3 4\n5 -9999 7 8\n9 10 11 12\n13 14 15 nan\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static std::string grid = scratch_path("ground_laz.asc");
    static std::string input = scratch_path("input.laz");
    static std::string output = scratch_path("output.laz");
    static const bool gridWritten = [] {
        write_bytes(grid, reinterpret_cast<const uint8_t*>(GRID), sizeof GRID - 1);
        return true;
    }();
    (void)gridWritten;
    write_bytes(input, data, size);
    // A band wide enough to keep every point over a cell: the encoder then sees them all.
    char* argv[] = {const_cast<char*>("Slabsift"), grid.data(), input.data(), output.data(),
                    const_cast<char*>("-1000000"), const_cast<char*>("1000000"), nullptr};
    survive_refusal([&] {
        slabsift_run(6, argv);
    });
    unlink(output.c_str());
    return 0;
}
