// Slabsift: keeps the LAS points that lie within a height band above a terrain raster.
#include "slabsift_run.h"

#include "Quorvex_LiDAR.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>

namespace {

// A standard stream that the caller closed (`<&-`, `>&-`, `2>&-`) would hand its descriptor to
// the first file the run opens, and the console text would then be written into that file:
// each closed one is opened on /dev/null before any other file. open() takes the lowest free
// descriptor, and those below are open by then.
void openStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null != fd) fatal("\nFailed to open /dev/null for a closed standard stream: %s\n", std::strerror(errno));
    }
}

}  // namespace

int main(int argc, char** argv) {
    openStandardStreams();
    // Each work thread allocates from an arena of its own, which grows by a change of the
    // memory map's protection each time, under the map's one lock: fifteen threads starting
    // their codecs at once waited there for a twentieth of their time. Grown 16 MiB at a time
    // (address space only: pages are taken as they are touched), they hardly meet.
    mallopt(M_TOP_PAD, 16 << 20);
    // An interrupted run must not leave an output whose header contradicts its points.
    install_every_signal_cleanup();
    return runSlabsift(argc, argv);
}
