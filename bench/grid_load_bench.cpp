// Loads a grid either with Slabsift's reader (an ASCII grid or a binary float grid) or, for
// an ASCII grid, with a plain fscanf("%f") loop, the baseline of the benchmark harness. Prints
// the seconds the load took, the number of cells, a hash of the cells' bits in file order, so
// that the harness can check that both read the same values, and the peak resident memory in
// KiB when the load ends (before the hash reads the cells); the reader's own console output
// goes to the standard output as usual.
#include "raster.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

// FNV-1a over the 32-bit patterns: equal hashes mean bit-identical cells (NaN payloads too).
struct Hash {
    uint64_t h = 14695981039346656037ull;
    void add(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int k = 0; k < 4; ++k) h = (h ^ ((bits >> (8 * k)) & 0xFF)) * 1099511628211ull;
    }
};

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peak_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int with_slabsift(const char* name) {
    Raster grid;
    const auto t0 = std::chrono::steady_clock::now();
    readRaster(name, grid);
    const double s = seconds(t0);
    const long kib = peak_kib();
    Hash hash;
    for (int32_t r = grid.nRows - 1; r >= 0; --r)
        for (int32_t c = 0; c < grid.nCols; ++c) hash.add(grid.rows[r][c]);
    std::fprintf(stderr, "%.6f %lld %016llx %ld\n", s, static_cast<long long>(grid.nRows) * grid.nCols,
                 static_cast<unsigned long long>(hash.h), kib);
    freeRaster(grid);
    return 0;
}

// The baseline: six keyword and value pairs, then every cell through fscanf("%f").
int with_fscanf(const char* name) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(name, "r");
    if (f == nullptr) return 1;
    char keyword[80], value[80];
    long long cols = 0, rows = 0;
    for (int k = 0; k < 6; ++k) {
        if (std::fscanf(f, "%79s %79s", keyword, value) != 2) return 1;
        if (k == 0) cols = std::atoll(value);
        if (k == 1) rows = std::atoll(value);
    }
    std::vector<float> cells(static_cast<size_t>(rows * cols));
    for (float& v : cells)
        if (std::fscanf(f, "%f", &v) != 1) return 1;
    std::fclose(f);
    const double s = seconds(t0);
    const long kib = peak_kib();
    Hash hash;
    for (float v : cells) hash.add(v);
    std::fprintf(stderr, "%.6f %lld %016llx %ld\n", s, rows * cols, static_cast<unsigned long long>(hash.h), kib);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "slabsift") == 0) return with_slabsift(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "fscanf") == 0) return with_fscanf(argv[2]);
    std::printf("Usage: bench_grid_load slabsift <grid.asc|grid.flt> | fscanf <grid.asc>\n");
    return 2;
}
