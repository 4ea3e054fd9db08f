// SLABSIFT_THREADS: how many threads the run decodes, encodes and reads with.
#include "work_threads.h"

#include "Quorvex_LiDAR.h"

#include <cstdlib>

void setWorkThreads() {
    const char* text = std::getenv("SLABSIFT_THREADS");
    if (text == nullptr || *text == '\0') return;
    unsigned long n = 0;
    const char* c = text;
    for (; *c >= '0' && *c <= '9' && n <= max_work_threads; ++c) n = n * 10 + static_cast<unsigned long>(*c - '0');
    if (*c != '\0' || n < 1 || n > max_work_threads)
        fatal("\nSLABSIFT_THREADS must be a whole number from 1 to %u, not \"%s\"\n", max_work_threads, text);
    set_work_threads(static_cast<unsigned>(n));
}
