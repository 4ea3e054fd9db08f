// Slabsift: keeps the LAS points that lie within a height band above a terrain raster.
#include "slabsift.h"

#include "Quorvex_LiDAR.h"

int main(int argc, char** argv) {
    // An interrupted run must not leave an output whose header contradicts its points.
    install_every_signal_cleanup();
    return slabsift_run(argc, argv);
}
