/*
 * The first scratch_path call creates the folder kept in g_dir and registers its removal;
 * write_bytes and load_raster then take paths built from it. Setup failures abort, while a refused
 * raster is survived.
 */
#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"
#include "raster.h"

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
