#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"
#include "raster.h"
#include "slabsift_run.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

std::string g_dir;

void remove_scratch() {
    if (DIR* d = opendir(g_dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlink((g_dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    // Succeeds only on an empty folder, so the files go first.
    rmdir(g_dir.c_str());
}

}  // namespace

std::string scratch_path(const char* name) {
    if (g_dir.empty()) {
        char tmpl[] = "/tmp/slabsift-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_dir = tmpl;
        // Registered after g_dir is constructed, so it runs before g_dir is destroyed.
        std::atexit(remove_scratch);
    }
    return g_dir + "/" + name;
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // Buffered bytes may fail only at fclose, so its result counts too.
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

void silence_stdout() {
    static bool done = false;
    if (done) return;
    done = true;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    // Static because stdout keeps using it after this function returns.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void load_raster(const std::string& path) {
    Raster grid;
    survive_refusal([&] { readRaster(path.c_str(), grid); });
}

void run_over_fixed_grid(const uint8_t* data, size_t size, const char* input, const char* output, const char* low,
                         const char* high) {
    // Three threads whatever the machine: the pool's path and the read-ahead's, as a run has them.
    set_work_threads(3);
    static const char GRID[] =
        "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
        "1 2 3 4\n5 -9999 7 8\n9 10 11 12\n13 14 15 nan\n";
    static std::string grid = scratch_path("ground.asc");
    static const bool gridWritten = [] {
        write_bytes(grid, reinterpret_cast<const uint8_t*>(GRID), sizeof GRID - 1);
        return true;
    }();
    (void)gridWritten;
    std::string in = scratch_path(input), out = scratch_path(output);
    write_bytes(in, data, size);
    char* argv[] = {const_cast<char*>("Slabsift"), grid.data(),           in.data(), out.data(),
                    const_cast<char*>(low),        const_cast<char*>(high), nullptr};
    survive_refusal([&] { runSlabsift(6, argv); });
    unlink(out.c_str());
    // Again with the height above ground and the bilinear terrain: the widened records, the
    // Extra Bytes VLR grown from the input's, the four cells about the grid's edges.
    char* withOptions[] = {const_cast<char*>("Slabsift"), const_cast<char*>("--height-above-ground"),
                           const_cast<char*>("--bilinear"), grid.data(), in.data(), out.data(),
                           const_cast<char*>(low), const_cast<char*>(high), nullptr};
    survive_refusal([&] { runSlabsift(8, withOptions); });
    unlink(out.c_str());
}
