// The run's own I/O with no per-record work, for the benchmark harness: the input read in the
// run's blocks through the same unbuffered stream, the given number of records written as the
// run writes its kept ones (spread evenly over the blocks, from the front of each), the header
// written over the copy, what follows the points copied after them, and the file made durable
// and renamed into place, through the run's own output (output.h: the kernel set writing it as
// it goes, fsync, rename). Any LAS version: the count is the version's.
//   bench_io_floor <in.las> <out.las> <records kept>
#include "Quorvex_LiDAR.h"
#include "output.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("Usage: bench_io_floor <in.las> <out.las> <records kept>\n");
        return 2;
    }
    const char* inName = argv[1];
    const char* outName = argv[2];
    const unsigned long long keep = std::strtoull(argv[3], nullptr, 10);

    LASFile las;
    if (check_las_file(inName, &las) < 0) fatal_exit();
    FILE* in = std::fopen(inName, "rb");
    if (in == nullptr) fatal("cannot open %s\n", inName);
    std::setvbuf(in, nullptr, _IONBF, 0);
    LAS14Header h{};
    if (std::fread(&h, las.HeaderBytes, 1, in) != 1) fatal_io("read", inName, in);
    const size_t length = las.PointDataRecordLength;
    const size_t perBlock = (1u << 20) / length;  // the run's block
    std::unique_ptr<unsigned char[]> block(new unsigned char[perBlock * length]);

    Output output = openOutput(outName);
    FILE* out = output.file.get();
    if (std::fwrite(&h, las.HeaderBytes, 1, out) != 1) fatal_io("write", outName, out);
    const auto copy = [&](uint64_t left) {
        while (left > 0) {
            const size_t n = left < perBlock * length ? static_cast<size_t>(left) : perBlock * length;
            if (std::fread(block.get(), 1, n, in) != n || std::fwrite(block.get(), 1, n, out) != n)
                fatal_io("copy", inName, in);
            left -= n;
        }
    };
    copy(las.OffsetToData - las.HeaderBytes);
    const unsigned long long N = las.NumberOfPointRecords;
    unsigned long long done = 0, written = 0;
    while (done < N) {
        const size_t n = N - done < perBlock ? static_cast<size_t>(N - done) : perBlock;
        if (std::fread(block.get(), length, n, in) != n) fatal_io("read", inName, in);
        done += n;
        const unsigned long long upTo = N == 0 ? 0 : keep * done / N;
        const size_t now = static_cast<size_t>(upTo - written);
        if (now > 0 && std::fwrite(block.get(), length, now, out) != now) fatal_io("write", outName, out);
        writeOutputAhead(output);
        written = upTo;
    }
    copy(las.FileSize - las.EndOfPointRecords);
    std::fclose(in);
    if (std::fflush(out) != 0 || fseeko(out, 0, SEEK_SET) != 0 || std::fwrite(&h, las.HeaderBytes, 1, out) != 1 ||
        std::fflush(out) != 0)
        fatal_io("write", outName, out);
    finishOutput(output);
    return 0;
}
