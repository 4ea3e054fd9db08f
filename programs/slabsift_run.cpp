// The run: command-line checks, the raster, the header copy, the selection pass, the summary,
// then the header recomputation or the erasure of an output that received no point.
#include "slabsift.h"

#include "Quorvex_LiDAR.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

// Records stream through blocks of about this size: one read and at most one write a block.
// Small enough to stay in a core's cache from the kernel's copy in to the copy out (4 MiB
// blocks made the 20-million-point run some 10% slower), large enough that the calls cost
// nothing beside the copies.
constexpr size_t BLOCK_BYTES = 1u << 20;

// True when the output already exists and is the file read under another name (a relative
// path, a hard link, a symbolic link): opening it for writing would empty that file.
bool same_file(const char* read, const char* output) {
    struct stat a {}, b {};
    return stat(read, &a) == 0 && stat(output, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the output is one of the files the run reads: the input LAS file, the raster, or
// the header of a binary grid. The raster is read before the output is opened, but emptying
// it would still destroy the user's terrain model.
bool output_is_read(char** argv) {
    const char* outName = argv[3];
    const std::string header = rasterHeaderName(argv[1]);
    return std::strcmp(argv[2], outName) == 0 || same_file(argv[2], outName) || same_file(argv[1], outName) ||
           (!header.empty() && same_file(header.c_str(), outName));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(ms.count()) / 1000.0;
}

double share(uint32_t count, uint32_t N) { return N == 0 ? 0.0 : count * 100.0 / N; }

// Whole records the file holds after OffsetToData (check_las has made sure the offset lies
// inside the file).
unsigned long long whole_records(FILE* in, const char* name, const LAS12Header& h) {
    struct stat st {};
    if (fstat(fileno(in), &st) != 0) fatal_io("read", name, nullptr);
    return (static_cast<unsigned long long>(st.st_size) - h.OffsetToData) / h.PointDataRecordLength;
}

// Copies bytes 227 to OffsetToData (the variable-length records and any extra header bytes)
// as they are, so that the output keeps its coordinate system and its header stays true.
void copy_header_records(FILE* in, const char* inName, FILE* out, const char* outName, uint32_t bytes,
                         unsigned char* block, size_t blockBytes) {
    while (bytes > 0) {
        const size_t n = bytes < blockBytes ? bytes : blockBytes;
        errno = 0;  // fatal_io reports the failing call's own reason, or none
        if (std::fread(block, 1, n, in) != n) fatal_io("read", inName, in);
        errno = 0;
        if (std::fwrite(block, 1, n, out) != n) fatal_io("write", outName, out);
        bytes -= static_cast<uint32_t>(n);
    }
}

// A limit: a plain decimal number by check_numeric_argument's rule that the conversion also
// reads to its end. The rule alone lets "", "1-2", "5-" and ".-" through, which the
// conversion reads as 0, 1, 5 and 0 without a word: an unset "$MIN" in a script would become 0.
double limit_value(const char* text) {
    check_numeric_argument(text);
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') fatal("\nInvalid argument value (%s)\n", text);
    return value;
}

}  // namespace

void usage() {
    std::printf("\nUsage:\n");
    std::printf("Slabsift <Raster file (.flt or .asc)> <Input LAS> <Output LAS>\n");
    std::printf("%21s<Minimum elevation value relative to raster cell value>\n", "");
    std::printf("%21s<Maximum elevation value relative to raster cell value>\n\n", "");
}

// The name rules of check_file_extension without its extension test: a name is compared with
// its own last three characters.
int16_t checkExtension(const char* filename) {
    return check_file_extension(filename, extensionOf(filename));
}

int slabsift_run(int argc, char** argv) {
    if (argc != 6) {
        credits();
        usage();
        fatal_exit();
    }
    credits();
    const auto cstart = std::chrono::steady_clock::now();
    const char* inName = argv[2];
    const char* outName = argv[3];

    for (int k = 1; k <= 3; ++k)
        if (checkExtension(argv[k]) < 0) fatal_exit();
    if (output_is_read(argv)) {
        error_msg(3, outName);
        fatal_exit();
    }
    const double LowLimit = limit_value(argv[4]);
    const double HighLimit = limit_value(argv[5]);
    if (LowLimit >= HighLimit) {
        std::printf("\nHigh Limit ( %.3f ) should be greater than the Low Limit ( %.3f )\n", HighLimit, LowLimit);
        usage();
        fatal_exit();
    }

    // Many deliveries name their tiles TILE.LAS: the extension is taken in any case, for the
    // input and the output alike.
    if (check_las_any_case(inName) < 0) fatal_exit();
    // The output must be a .las name too: refuse another now, before the work and before any
    // file is created.
    if (check_file_extension_any_case(outName, "las") < 0) fatal_exit();

    File in(std::fopen(inName, "rb"));
    if (!in) fatal("\nFailed to open %s for reading\n", inName);
    std::setvbuf(in.get(), nullptr, _IONBF, 0);  // every read is a whole block: no stdio copy
    LAS12Header ph12;
    if (std::fread(&ph12, sizeof ph12, 1, in.get()) != 1) fatal_io("read", inName, in.get());
    const uint32_t N = ph12.NumberOfPointReturns;
    const size_t length = ph12.PointDataRecordLength;
    const unsigned long long held = whole_records(in.get(), inName, ph12);
    if (held < N)
        fatal("\nFile %s holds %llu whole point records, fewer than the %u its header states\n", inName, held, N);

    Raster grid;
    readRaster(argv, grid);

    std::printf("Limiting values relative to raster\n");
    std::printf("Minimum %24.3f\n", LowLimit);
    std::printf("Maximum %24.3f\n\n", HighLimit);

    File out(open_registered_output(outName));
    if (!out) fatal("\nFailed to open %s for writing\n", outName);

    const size_t perBlock = BLOCK_BYTES / length;
    std::unique_ptr<unsigned char[]> inBlock(new (std::nothrow) unsigned char[perBlock * length]);
    std::unique_ptr<unsigned char[]> outBlock(new (std::nothrow) unsigned char[perBlock * length]);
    if (!inBlock || !outBlock) fatal("\nFailed to allocate memory for a single record buffer\n");

    if (std::fwrite(&ph12, sizeof ph12, 1, out.get()) != 1) fatal_io("write", outName, out.get());
    copy_header_records(in.get(), inName, out.get(), outName, ph12.OffsetToData - LAS_HEADER_SIZE, inBlock.get(),
                        perBlock * length);

    uint32_t report_step = N / 100;
    if (report_step == 0) report_step = N * 100;

    std::printf("Input LAS File          %s\n", inName);
    std::printf("%28u points\n", N);
    std::printf("Output LAS File         %s\n", outName);
    // A mapped grid that fails in the pass ends the run from a signal handler, past stdio.
    std::fflush(stdout);

    const double xs = ph12.XScaleFactor, ys = ph12.YScaleFactor, zs = ph12.ZScaleFactor;
    const double xo = ph12.XOffset, yo = ph12.YOffset, zo = ph12.ZOffset;
    const double rows = grid.nRows, cols = grid.nCols;
    uint32_t cntReturnsIn = 0, cntReturnsOnNODATA = 0, cntReturnsOut = 0;
    unsigned long long nextReport = 0;  // index of the next record that prints a progress line
    for (uint32_t i = 0; i < N;) {
        const uint32_t n = N - i < perBlock ? N - i : static_cast<uint32_t>(perBlock);
        if (std::fread(inBlock.get(), length, n, in.get()) != n) fatal_io("read", inName, in.get());
        // Kept records are gathered as runs of consecutive records, one copy a run; a block kept
        // whole is written straight from the input block.
        unsigned char* const first = inBlock.get();
        unsigned char* kept = outBlock.get();
        const unsigned char* run = nullptr;
        auto close_run = [&](const unsigned char* to) {
            std::memcpy(kept, run, static_cast<size_t>(to - run));
            kept += to - run;
            run = nullptr;
        };
        auto write_bytes = [&](const unsigned char* from, const unsigned char* to) {
            const size_t bytes = static_cast<size_t>(to - from);
            if (bytes > 0 && std::fwrite(from, 1, bytes, out.get()) != bytes) fatal_io("write", outName, out.get());
        };
        for (uint32_t k = 0; k < n; ++k, ++i) {
            const unsigned char* buf = first + k * length;
            int32_t xyz[3];
            std::memcpy(xyz, buf, sizeof xyz);
            const double x = xyz[0] * xs + xo;
            const double y = xyz[1] * ys + yo;
            // floor(q) lies in [0, count) exactly when q does, and then truncation is the floor:
            // compared as doubles, an index beyond the grid (negative, huge or not a number)
            // counts as outside without any undefined integer conversion.
            const double rasterRow = (y - grid.miny) / grid.cellsize;
            const double rasterCol = (x - grid.minx) / grid.cellsize;
            bool keep = false;
            if (!(rasterRow >= 0 && rasterRow < rows && rasterCol >= 0 && rasterCol < cols)) {
                ++cntReturnsOut;
            } else {
                const float cell = grid.rows[static_cast<uint32_t>(rasterRow)][static_cast<uint32_t>(rasterCol)];
                if (is_nodata(grid, cell)) {
                    ++cntReturnsOnNODATA;
                } else {
                    const double z = xyz[2] * zs + zo;
                    keep = (z >= LowLimit + cell) & (z <= HighLimit + cell);  // no branch to mispredict
                    cntReturnsIn += keep;
                }
            }
            if (keep) {
                if (run == nullptr) run = buf;
            } else if (run != nullptr) {
                close_run(buf);
            }
            if (i == nextReport) {
                std::printf("... processing ... ( %d%% done )\r", static_cast<int>(i / report_step));
                std::fflush(stdout);
                nextReport += report_step;
            }
        }
        const unsigned char* const end = first + static_cast<size_t>(n) * length;
        if (run == first) {
            write_bytes(first, end);
        } else {
            if (run != nullptr) close_run(end);
            write_bytes(outBlock.get(), kept);
        }
    }

    std::printf("\r");
    const uint32_t cntReturnsNoSelection = N - cntReturnsIn - cntReturnsOnNODATA - cntReturnsOut;
    std::printf("%28u points ( %.2f%% of input) meet selection criteria\n", cntReturnsIn, share(cntReturnsIn, N));
    std::printf("%28u points ( %.2f%% of input) do not\n", cntReturnsNoSelection, share(cntReturnsNoSelection, N));
    std::printf("%28u points ( %.2f%% of input) on NODATA raster cells\n", cntReturnsOnNODATA,
                share(cntReturnsOnNODATA, N));
    std::printf("%28u points ( %.2f%% of input) outside the raster\n\n", cntReturnsOut, share(cntReturnsOut, N));

    in.reset();
    if (std::fflush(out.get()) != 0) fatal_io("write", outName, out.get());
    if (std::fclose(out.release()) != 0) fatal_io("close", outName, nullptr);
    freeRaster(grid);

    if (cntReturnsIn != 0) {
        std::printf("... updating %s header\r", outName);
        update_header_any_name(outName);
        register_output(nullptr);
        std::printf("\n\nCompleted in %.3f seconds\n", seconds_since(cstart));
        return 0;
    }
    std::printf("\r*** Output file (%s) contains no points and it is erased ***\n", outName);
    if (remove_registered_output() != 0) fatal_io("erase", outName, nullptr);
    std::printf("\nCompleted in %.3f seconds\n", seconds_since(cstart));
    return 1;
}
