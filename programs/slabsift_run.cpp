// The run: command-line checks, the raster, the header copy, the selection pass, the summary,
// then the output's header from the pass and its rename into place, or the erasure of an
// output that received no point.
#include "slabsift.h"

#include "Quorvex_LiDAR.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
bool output_is_read(const char* rasterName, const char* inName, const char* outName) {
    const std::string header = rasterHeaderName(rasterName);
    return std::strcmp(inName, outName) == 0 || same_file(inName, outName) || same_file(rasterName, outName) ||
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

// The output as the run writes it. Its name may be a symbolic link: what is replaced is the
// file the link leads to (target), and the link stays. A regular file (or one not there yet)
// is written as a new file beside the target, under a temporary name, and renamed onto the
// target only once it is whole and its header true, so that no way of ending the run leaves a
// partial file under the output's name or spoils a previous output. A target that is not a
// regular file (a device, a pipe) is not the run's to replace: it is written in place.
struct Output {
    File file;
    std::string target;
    bool inPlace = false;
};

// The file a name stands for: the name itself, or, while it is a symbolic link, where the link
// leads (a relative link from the folder that holds it). Empty for a loop of links.
std::string linkTarget(const char* name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t got = readlink(path.c_str(), to.data(), to.size());
        if (got < 0 || static_cast<size_t>(got) == to.size()) return {};
        to.resize(static_cast<size_t>(got));
        const size_t slash = path.rfind('/');
        path = to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return {};
}

Output openOutput(const char* outName) {
    Output out;
    out.target = linkTarget(outName);
    struct stat st {};
    const bool exists = !out.target.empty() && stat(out.target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        out.inPlace = true;
        out.file.reset(std::fopen(outName, "wb"));
    } else if (!out.target.empty()) {
        // A replaced output keeps its permissions; a new one gets those fopen would give it.
        const mode_t mask = umask(0);
        umask(mask);
        const unsigned permissions = exists ? st.st_mode & 07777 : 0666 & ~mask;
        const size_t slash = out.target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : out.target.substr(0, slash + 1);
        // Hidden, and short enough to be a valid name in its folder whatever the output's length.
        std::string temporary = folder + "." + out.target.substr(folder.size(), 200) + ".XXXXXX";
        out.file.reset(open_registered_temporary(temporary.data(), permissions));
    }
    if (!out.file) fatal("\nFailed to open %s for writing\n", outName);
    return out;
}

// Writes the header over the output's copy of the input's, makes the file durable, closes it
// and puts it under its name.
void finishOutput(Output& out, const char* outName, const LAS12Header& header) {
    FILE* f = out.file.get();
    errno = 0;  // here and below: fatal_io reports the failing call's own reason, or none
    if (fseeko(f, 0, SEEK_SET) != 0) fatal_io("seek in", outName, f);
    errno = 0;
    if (std::fwrite(&header, sizeof header, 1, f) != 1 || std::fflush(f) != 0) fatal_io("write", outName, f);
    // On disk before it takes the output's name, so that a power cut after the rename cannot
    // leave the name on a file whose blocks never reached the disk.
    if (!out.inPlace && fsync(fileno(f)) != 0) fatal_io("write", outName, nullptr);
    errno = 0;
    if (std::fclose(out.file.release()) != 0) fatal_io("close", outName, nullptr);
    if (!out.inPlace && rename_registered_output(out.target.c_str()) != 0) fatal_io("write", outName, nullptr);
}

// A run that kept no point leaves no file under the output's name: the temporary file goes,
// and so does a previous output (through a symbolic link, its target; the link is left, as
// after any removal of its target). A device or pipe is left alone.
void eraseOutput(Output& out, const char* outName) {
    if (std::fclose(out.file.release()) != 0 && !out.inPlace) fatal_io("close", outName, nullptr);
    if (out.inPlace) return;
    if (remove_registered_output() != 0 || (unlink(out.target.c_str()) != 0 && errno != ENOENT))
        fatal_io("erase", outName, nullptr);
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

int slabsift_run(int argc, char** argv, PassKernel kernel) {
    if (argc != 6) {
        credits();
        usage();
        fatal_exit();
    }
    credits();
    const auto cstart = std::chrono::steady_clock::now();
    // The command line, taken apart once: every step below works with these names.
    const char* rasterName = argv[1];
    const char* inName = argv[2];
    const char* outName = argv[3];
    const char* lowText = argv[4];
    const char* highText = argv[5];

    // The raster's name is the formats' to judge; the LAS names keep the library's rule.
    if (checkRasterName(rasterName) < 0) fatal_exit();
    for (const char* name : {inName, outName})
        if (checkExtension(name) < 0) fatal_exit();
    if (output_is_read(rasterName, inName, outName)) {
        error_msg(3, outName);
        fatal_exit();
    }
    const double LowLimit = limit_value(lowText);
    const double HighLimit = limit_value(highText);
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
    errno = 0;  // here and below: fatal_io reports the failing call's own reason, or none
    if (std::fread(&ph12, sizeof ph12, 1, in.get()) != 1) fatal_io("read", inName, in.get());
    const uint32_t N = ph12.NumberOfPointReturns;
    const size_t length = ph12.PointDataRecordLength;
    const unsigned long long held = whole_records(in.get(), inName, ph12);
    if (held < N)
        fatal("\nFile %s holds %llu whole point records, fewer than the %u its header states\n", inName, held, N);

    Raster grid;
    // A raster read through GDAL is read only under the tile.
    const TileExtent tile{ph12.MinX, ph12.MinY, ph12.MaxX, ph12.MaxY, N};
    readRaster(rasterName, grid, &tile);
#ifdef SLABSIFT_GDAL
    checkCoordinateSystems(inName, in.get(), ph12, rasterName, grid);
#endif

    std::printf("Limiting values relative to raster\n");
    std::printf("Minimum %24.3f\n", LowLimit);
    std::printf("Maximum %24.3f\n\n", HighLimit);

    Output out = openOutput(outName);

    const size_t perBlock = BLOCK_BYTES / length;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[perBlock * length]);
    if (!block) fatal("\nFailed to allocate memory for a single record buffer\n");

    errno = 0;
    if (std::fwrite(&ph12, sizeof ph12, 1, out.file.get()) != 1) fatal_io("write", outName, out.file.get());
    copy_header_records(in.get(), inName, out.file.get(), outName, ph12.OffsetToData - LAS_HEADER_SIZE, block.get(),
                        perBlock * length);

    uint32_t report_step = N / 100;
    if (report_step == 0) report_step = N * 100;

    std::printf("Input LAS File          %s\n", inName);
    std::printf("%28u points\n", N);
    std::printf("Output LAS File         %s\n", outName);
    // A mapped grid that fails in the pass ends the run from a signal handler, past stdio.
    std::fflush(stdout);

    const Selection selection{ph12.XScaleFactor, ph12.YScaleFactor, ph12.ZScaleFactor, ph12.XOffset,
                              ph12.YOffset,      ph12.ZOffset,      LowLimit,          HighLimit};
    SelectionCounts counts;
    // The kept records' counts by return number and bounds, summed as they are written, so that
    // the output's header is true of them without reading the output again.
    LASRecordSums sums;
    unsigned long long nextReport = 0;  // index of the next record that prints a progress line
    for (uint32_t i = 0; i < N;) {
        const uint32_t n = N - i < perBlock ? N - i : static_cast<uint32_t>(perBlock);
        errno = 0;
        if (std::fread(block.get(), length, n, in.get()) != n) fatal_io("read", inName, in.get());
        const size_t kept = selectRecords(grid, selection, block.get(), n, length, counts, kernel);
        // The progress lines of the block's records, each the share of records done before it.
        for (; nextReport < static_cast<unsigned long long>(i) + n; nextReport += report_step) {
            std::printf("... processing ... ( %d%% done )\r", static_cast<int>(nextReport * 100 / N));
            std::fflush(stdout);
        }
        errno = 0;
        if (kept > 0 && std::fwrite(block.get(), length, kept, out.file.get()) != kept)
            fatal_io("write", outName, out.file.get());
        sum_las_records(&sums, block.get(), kept, length);
        i += n;
    }
    const uint32_t cntReturnsIn = counts.cntReturnsIn, cntReturnsOnNODATA = counts.cntReturnsOnNODATA,
                   cntReturnsOut = counts.cntReturnsOut;

    std::printf("\r");
    const uint32_t cntReturnsNoSelection = N - cntReturnsIn - cntReturnsOnNODATA - cntReturnsOut;
    std::printf("%28u points ( %.2f%% of input) meet selection criteria\n", cntReturnsIn, share(cntReturnsIn, N));
    std::printf("%28u points ( %.2f%% of input) do not\n", cntReturnsNoSelection, share(cntReturnsNoSelection, N));
    std::printf("%28u points ( %.2f%% of input) on NODATA raster cells\n", cntReturnsOnNODATA,
                share(cntReturnsOnNODATA, N));
    std::printf("%28u points ( %.2f%% of input) outside the raster\n\n", cntReturnsOut, share(cntReturnsOut, N));

    in.reset();
    errno = 0;
    if (std::fflush(out.file.get()) != 0) fatal_io("write", outName, out.file.get());
    block.reset();
    freeRaster(grid);

    if (cntReturnsIn != 0) {
        std::printf("... updating %s header\r", outName);
        set_header_from_sums(&ph12, &sums);
        finishOutput(out, outName, ph12);
        std::printf("\rHeader of file %s has been updated    ", outName);
        std::printf("\n\nCompleted in %.3f seconds\n", seconds_since(cstart));
        return 0;
    }
    std::printf("\r*** Output file (%s) contains no points and it is erased ***\n", outName);
    eraseOutput(out, outName);
    std::printf("\nCompleted in %.3f seconds\n", seconds_since(cstart));
    return 1;
}
