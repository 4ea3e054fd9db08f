// Runs the library's header recomputation alone on one LAS file, for the benchmark harness.
#include "Quorvex_LiDAR.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("Usage: bench_update_header <file.las>\n");
        return 2;
    }
    update_header(argv[1]);
    return 0;
}
