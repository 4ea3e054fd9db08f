// The selection pass alone, over records already in memory: each 1 MiB block copied from the
// file's bytes in memory (as the run's read copies it), then selectRecords and the sums of the
// kept records, block by block as the run does them. Prints (on the standard error) the best of
// several passes in nanoseconds a point: the copies alone, each kernel with the sums, and the
// AVX2 kernel without them, taken in turns so that drift hits all; and checks that both
// kernels keep the same records and counts.
//   bench_pass <grid (.flt or .asc)> <in.las> <low> <high> [passes]
#include "selection.h"

#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Outcome {
    double ns = 1e300;
    SelectionCounts counts;
    LASPointSums sums;
};

enum class Step { Copy, Pass, PassAndSums };

void pass(const Raster& grid, const Selection& s, const std::vector<unsigned char>& points, size_t N,
          size_t length, unsigned format, unsigned char* block, PassKernel kernel, Step step, Outcome& best) {
    const size_t perBlock = (1u << 20) / length;
    SelectionCounts counts;
    LASPointSums sums;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < N; i += perBlock) {
        const size_t n = std::min(perBlock, N - i);
        std::memcpy(block, points.data() + i * length, n * length);
        if (step == Step::Copy) continue;
        const size_t kept = selectRecords(grid, s, block, n, length, counts, kernel);
        if (step == Step::PassAndSums) sum_las_points(&sums, block, kept, length, format);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / N;
    if (ns < best.ns) best.ns = ns;
    best.counts = counts;
    best.sums = sums;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::printf("Usage: bench_pass <grid> <in.las> <low> <high> [passes]\n");
        return 2;
    }
    Raster grid;
    readRaster(argv[1], grid);
    const int passes = argc == 6 ? std::atoi(argv[5]) : 9;

    LASFile las;
    if (check_las_file(argv[2], &las) < 0) fatal_exit();
    FILE* in = std::fopen(argv[2], "rb");
    if (in == nullptr) fatal("cannot open %s\n", argv[2]);
    LAS12Header h;
    if (std::fread(&h, sizeof h, 1, in) != 1) fatal_io("read", argv[2], in);
    const size_t length = las.PointDataRecordLength, N = las.NumberOfPointRecords;
    std::vector<unsigned char> points(N * length);
    if (fseeko(in, h.OffsetToData, SEEK_SET) != 0 || std::fread(points.data(), length, N, in) != N)
        fatal_io("read", argv[2], in);
    std::fclose(in);
    std::unique_ptr<unsigned char[]> block(new unsigned char[(1u << 20) / length * length]);

    const Selection s{h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor, h.XOffset,
                      h.YOffset,      h.ZOffset,      std::atof(argv[3]), std::atof(argv[4])};
    Outcome copy, avx2, scalar, bare;
    struct Variant {
        PassKernel kernel;
        Step step;
        Outcome* best;
    };
    Variant variants[] = {{PassKernel::avx2, Step::Copy, &copy},
                          {PassKernel::avx2, Step::PassAndSums, &avx2},
                          {PassKernel::scalar, Step::PassAndSums, &scalar},
                          {PassKernel::avx2, Step::Pass, &bare}};
    for (int k = 0; k < passes; ++k) {
        if (k % 2 == 1) std::reverse(std::begin(variants), std::end(variants));
        for (const Variant& v : variants) pass(grid, s, points, N, length, las.PointDataFormatID, block.get(), v.kernel, v.step, *v.best);
    }
    const bool same = std::memcmp(&avx2.counts, &scalar.counts, sizeof avx2.counts) == 0 &&
                      std::memcmp(&avx2.sums, &scalar.sums, sizeof avx2.sums) == 0;
    std::fprintf(stderr, "copy %.2f ns; with the pass and sums: avx2 %.2f, scalar %.2f; avx2 without sums %.2f;"
                 " kept %llu, %s\n", copy.ns, avx2.ns, scalar.ns, bare.ns, static_cast<unsigned long long>(avx2.counts.cntReturnsIn),
                 same ? "same" : "DIFFERENT");
    freeRaster(grid);
    return same ? 0 : 1;
}
