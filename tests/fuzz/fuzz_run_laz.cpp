// The whole run on an arbitrary file named .laz, to a .laz output, over the fixed grid of the
// run harness: the block reader's preamble and LAZ set-up, the decoder in the pass, the encoder
// and what follows the points. Its seeds are the laz_decode harness's LAZ files.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    // A band wide enough to keep every point over a cell: the encoder then sees them all.
    run_over_fixed_grid(data, size, "input.laz", "output.laz", "-1000000", "1000000");
    return 0;
}
