// A binary grid mapped into memory rather than read, and the one failure a mapping brings.
#include "reading.h"

#include "Quorvex_LiDAR.h"

#include <atomic>
#include <csignal>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// The cells of a mapped grid are read only where points fall, and runs over one grid share its
// pages. A grid file cut short by another process while the run uses it, or a page that the
// disk cannot give, then comes as SIGBUS in the middle of the pass. Its handler ends the run as
// a fatal failure does (one message naming the raster, the partial output removed, status
// 255), with async-signal-safe calls only: the message is made when the grid is mapped. One
// grid is watched at a time.
namespace {

std::string g_lostText;
const char* volatile g_lost = nullptr;
volatile size_t g_lostLength = 0;
struct sigaction g_busBefore {};

// The threads that select blocks fault together: the first says so and ends the run, the
// others wait for its end.
std::atomic_flag g_lostSaid = ATOMIC_FLAG_INIT;

void gridLost(int) {
    if (g_lostSaid.test_and_set())
        for (;;) pause();
    if (write(STDOUT_FILENO, g_lost, g_lostLength) < 0) {
        // nothing more can be said
    }
    remove_registered_output();
    _exit(255);
}

}  // namespace

bool mapCells(Raster& g, FILE* f, const char* name, unsigned long long bytes) {
    if (g_lost != nullptr) return false;
    void* cells = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fileno(f), 0);
    if (cells == MAP_FAILED) fatal_io("map", name, nullptr);
    // The pass looks up cells where the points fall: reading ahead would only fill memory.
    madvise(cells, bytes, MADV_RANDOM);
    g.mapping = cells;
    g.mappingBytes = bytes;
    g_lostText = std::string("\nFailed to read ") + name +
                 ": the raster file became shorter or unreadable while the run used it\n";
    g_lostLength = g_lostText.size();
    g_lost = g_lostText.c_str();
    struct sigaction sa {};
    sa.sa_handler = gridLost;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_busBefore);
    return true;
}

void unmapCells(Raster& g) {
    munmap(g.mapping, g.mappingBytes);
    sigaction(SIGBUS, &g_busBefore, nullptr);
    g_lost = nullptr;
    g.mapping = nullptr;
    g.mappingBytes = 0;
}
