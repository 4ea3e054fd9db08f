// The whole run on an arbitrary LAS file over a fixed 4 x 4 grid with a no-data cell.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    run_over_fixed_grid(data, size, "input.las", "output.las", "-1", "2.5");
    return 0;
}
