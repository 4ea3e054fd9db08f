// The run: command-line checks, the raster, the header copy, the selection pass, the summary,
// then the output's header from the pass and its rename into place, or the erasure of an
// output that received no point.
#include "slabsift_run.h"

#include "Quorvex_LiDAR.h"
#include "console.h"
#include "height_field.h"
#include "raster.h"
#include "selection.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// True when the output leads to where the console text goes (the standard output, as
// /dev/stdout, /proc/self/fd/1 or a link to either, or the same terminal): the text and the
// points would be mixed in one stream.
bool output_is_console(const char* outName) {
    struct stat o {}, c {};
    if (stat(outName, &o) != 0 || fstat(STDOUT_FILENO, &c) != 0) return false;
    // A character device that is not a terminal (/dev/null under cron) mixes nothing anyone reads.
    if (S_ISCHR(c.st_mode) && !isatty(STDOUT_FILENO)) return false;
    return (o.st_dev == c.st_dev && o.st_ino == c.st_ino) ||
           (S_ISCHR(o.st_mode) && S_ISCHR(c.st_mode) && o.st_rdev == c.st_rdev);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(ms.count()) / 1000.0;
}

// A limit: a plain decimal number by check_numeric_argument's rule that the conversion also
// reads to its end, and finite. The rule alone lets "", "1-2", "5-" and ".-" through, which the
// conversion reads as 0, 1, 5 and 0 without a word: an unset "$MIN" in a script would become 0.
// Digits beyond the largest double (310 of them) would become an infinite limit.
double limit_value(const char* text) {
    check_numeric_argument(text);
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) fatal("\nInvalid argument value (%s)\n", text);
    return value;
}

// The output as the run writes it: always a temporary file first, which the output's name
// receives only once it is whole and its header true, so that no way of ending the run leaves
// a partial file under that name, spoils a previous output or hands a reader part of one.
//
// A regular file (or one not there yet) is replaced: the temporary file is made beside the
// file the name stands for (through symbolic links, the last one's target, so that the links
// stay) and renamed onto it. A pipe or a device is not the run's to replace: it is opened at
// once, as the shell's > opens it (a FIFO waits for its reader), and receives the finished
// file, which is written in $TMPDIR and removed from its folder as soon as it is made, so
// that not even SIGKILL leaves it behind.
struct Output {
    File file;           // the temporary file
    std::string target;  // the regular file it replaces
    File sink;           // or the pipe or device it is copied into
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

// The process's file mode creation mask, as the kernel shows it: asking umask() would set it
// for a moment, and a file created meanwhile (by another thread of a program that runs this)
// would get other bits. 077 where it is not shown (a kernel before 4.7, no /proc), so that a
// new output is then never more open than the user's mask could make it.
mode_t creationMask() {
    unsigned mask = 077;
    File status(std::fopen("/proc/self/status", "r"));
    char line[256];
    while (status && std::fgets(line, sizeof line, status.get()) != nullptr)
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    return static_cast<mode_t>(mask & 0777);
}

// A hidden temporary name in folder (ending in '/', or empty) for a file that is to become the
// file path names: short enough to be valid whatever that name's length.
std::string temporaryName(const std::string& folder, const std::string& path) {
    const size_t slash = path.rfind('/');
    return folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1, 200) + ".XXXXXX";
}

[[noreturn]] void refuseOutput(const char* outName) {
    fatal("\nFailed to open %s for writing: %s\n", outName, std::strerror(errno));
}

// openOutput for a name that leads to something other than a regular file.
Output openSink(const char* outName) {
    Output out;
    const int fd = open(outName, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refuseOutput(outName);  // a folder named as the output among others
    out.sink.reset(fdopen(fd, "wb"));
    if (!out.sink) refuseOutput(outName);
    std::setvbuf(out.sink.get(), nullptr, _IONBF, 0);  // the copy writes whole blocks
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/";
    std::string temporary = temporaryName(folder, outName);
    out.file.reset(open_registered_temporary(temporary.data(), 0600));
    if (!out.file)
        fatal("\nFailed to create a temporary file in %s for %s: %s\n", folder.c_str(), outName, std::strerror(errno));
    // From here on it is reached through its descriptor only.
    checked_io("remove the temporary file of", outName, nullptr, [] { return remove_registered_output() == 0; });
    return out;
}

Output openOutput(const char* outName) {
    struct stat st {};
    if (stat(outName, &st) == 0 && !S_ISREG(st.st_mode)) return openSink(outName);
    Output out;
    out.target = linkTarget(outName);
    errno = ELOOP;
    if (out.target.empty()) refuseOutput(outName);
    const bool exists = stat(out.target.c_str(), &st) == 0;
    if (exists) {
        // Renaming onto it needs only the folder's permission; a file that the user may not
        // write (mode 0444, another user's) is refused as the shell's > would refuse it.
        const int fd = open(out.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) refuseOutput(outName);
        close(fd);
    }
    // A replaced output keeps its permissions; a new one gets those fopen would give it.
    const unsigned permissions = exists ? st.st_mode & 07777 : 0666 & ~creationMask();
    const size_t slash = out.target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : out.target.substr(0, slash + 1);
    std::string temporary = temporaryName(folder, out.target);
    out.file.reset(open_registered_temporary(temporary.data(), permissions));
    if (!out.file) refuseOutput(outName);
    // ... and its owner and group, where the process may set them (root may; a user may only
    // give a file of theirs another group of theirs). A change of owner clears the set-user-ID
    // and set-group-ID bits, which are set again.
    if (exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        const int fd = fileno(out.file.get());
        if (fchown(fd, st.st_uid, st.st_gid) == 0)
            checked_io("set the mode of", outName, nullptr, [&] { return fchmod(fd, permissions) == 0; });
        else if (errno != EPERM)
            fatal_io("set the owner of", outName, nullptr);
    }
    return out;
}

// Copies the finished temporary file into the pipe or device, and closes both.
void deliver(Output& out, const char* outName) {
    const int from = fileno(out.file.get());
    unsigned char chunk[1 << 16];  // a pipe's whole buffer at a time
    for (off_t at = 0;;) {
        ssize_t got = 0;
        checked_io("read back the temporary file of", outName, nullptr, [&] {
            got = pread(from, chunk, sizeof chunk, at);
            return got >= 0;
        });
        if (got == 0) break;
        checked_io("write", outName, out.sink.get(), [&] {
            return std::fwrite(chunk, 1, static_cast<size_t>(got), out.sink.get()) == static_cast<size_t>(got);
        });
        at += got;
    }
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.sink.release()) == 0; });
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.file.release()) == 0; });
}

// Puts the finished file, its header written, under its name: made durable, closed and renamed
// onto the file it replaces, or copied into the pipe or device.
void finishOutput(Output& out, const char* outName) {
    FILE* f = out.file.get();
    if (out.sink) return deliver(out, outName);
    // On disk before it takes the output's name, so that a power cut after the rename cannot
    // leave the name on a file whose blocks never reached the disk.
    checked_io("sync", outName, nullptr, [&] { return fsync(fileno(f)) == 0; });
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.file.release()) == 0; });
    checked_io("rename the finished output to", outName, nullptr,
               [&] { return rename_registered_output(out.target.c_str()) == 0; });
}

// A run that kept no point leaves no file under the output's name: the temporary file goes,
// and so does a previous output (through a symbolic link, its target; the link is left, as
// after any removal of its target). A pipe or device receives nothing: a reader sees the end
// of its stream at once.
void eraseOutput(Output& out, const char* outName) {
    checked_io("close", outName, nullptr, [&] { return std::fclose(out.file.release()) == 0; });
    if (out.sink) {
        checked_io("close", outName, nullptr, [&] { return std::fclose(out.sink.release()) == 0; });
        return;
    }
    checked_io("erase", outName, nullptr, [&] {
        return remove_registered_output() == 0 && (unlink(out.target.c_str()) == 0 || errno == ENOENT);
    });
}

}  // namespace

// The name rules of check_file_extension without its extension test: a name is compared with
// its own last three characters.
int16_t checkExtension(const char* filename) {
    return check_file_extension(filename, extensionOf(filename));
}

int slabsift_run(int argc, char** argv, PassKernel kernel) {
    // Interim: the options before the positional arguments, until the run's options struct.
    bool heightAboveGround = false, bilinear = false;
    while (argc > 1 && (std::strcmp(argv[1], "--height-above-ground") == 0 || std::strcmp(argv[1], "--bilinear") == 0)) {
        (argv[1][2] == 'h' ? heightAboveGround : bilinear) = true;
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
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
    if (output_is_console(outName))
        fatal("\nOutput file %s is the standard output, where the console text goes\n", outName);
    const double LowLimit = limit_value(lowText);
    const double HighLimit = limit_value(highText);
    if (LowLimit >= HighLimit) {
        std::printf("\nHigh Limit ( %.3f ) should be greater than the Low Limit ( %.3f )\n", HighLimit, LowLimit);
        usage();
        fatal_exit();
    }

    // Many deliveries name their tiles TILE.LAS: the extension is taken in any case, for the
    // input and the output alike. Every version 1.0 to 1.4 and every format it defines is read;
    // the check also makes sure the file holds the records its header states, and what it says
    // follows them. A .laz input is decoded as it is read (the decoder checks its chunks).
    requireRegularFile(inName);
    LASBlockReader reader;
    if (las_reader_open(&reader, inName) < 0) fatal_exit();
    const LASFile& las = reader.las;
    // The output must be a .las or .laz name too (compressed when .laz, whatever the input):
    // refuse another now, before the work and before any file is created.
    const bool compress = las_named_laz(outName);
    if (!compress && check_file_extension_any_case(outName, "las") < 0) fatal_exit();
    // The header of the input's version (227, 235 or 375 bytes) in a block that holds every
    // version's fields; the output's is this one, recomputed for its version.
    const LAS14Header& header = reader.preamble.header;
    const uint64_t N = las.NumberOfPointRecords;  // in 1.4 the 64-bit count: the legacy one may be 0
    const size_t length = las.PointDataRecordLength;

    Raster grid;
    // A raster read through GDAL is read only under the tile.
    const TileExtent tile{header.MinX, header.MinY, header.MaxX, header.MaxY, N};
    readRaster(rasterName, grid, &tile);
#ifdef SLABSIFT_GDAL
    checkCoordinateSystems(inName, reader.file.get(), header, rasterName, grid);
#endif

    printLimits(LowLimit, HighLimit);

    Output out = openOutput(outName);

    // The buffer holds a block of whole records; the message still says "a single record
    // buffer", as the family's tools have always printed it and scripts may match it.
    const size_t perBlock = BLOCK_BYTES / length;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[perBlock * length]);
    if (!block) fatal("\nFailed to allocate memory for a single record buffer\n");

    // The header, the VLRs and any bytes among them, with the compression marks of the output;
    // with the height above ground, its field in every record.
    LASPreamble preamble = reader.preamble;
    std::unique_ptr<unsigned char[]> widened;  // the kept records with their heights
    if (heightAboveGround) {
        addHeightField(preamble, inName);
        widened.reset(new (std::nothrow) unsigned char[perBlock * (length + HEIGHT_BYTES)]);
        if (!widened) fatal("\nFailed to allocate memory for a single record buffer\n");
    }
    LASBlockWriter writer;
    las_writer_open(&writer, out.file.get(), outName, preamble, compress);

    const uint64_t report_step = reportStep(N);

    printFiles(inName, N, outName);
    // A mapped grid that fails in the pass ends the run from a signal handler, past stdio.
    std::fflush(stdout);

    const Selection selection{header.XScaleFactor, header.YScaleFactor, header.ZScaleFactor, header.XOffset,
                              header.YOffset,      header.ZOffset,      LowLimit,            HighLimit,
                              bilinear};
    SelectionCounts counts;
    // The writer sums the kept records' counts by return number and bounds as it writes them, so
    // that the output's header is true of them without reading the output again.
    uint64_t nextReport = 0;  // index of the next record that prints a progress line
    for (uint64_t i = 0; i < N;) {
        const size_t n = N - i < perBlock ? static_cast<size_t>(N - i) : perBlock;
        las_read_points(&reader, block.get(), n);
        const size_t kept = selectRecords(grid, selection, block.get(), n, length, counts, kernel, widened.get());
        // The progress lines of the block's records, each the share of records done before it.
        for (; nextReport < i + n; nextReport += report_step) printPassProgress(progressFigure(nextReport, N));
        las_write_points(&writer, widened ? widened.get() : block.get(), kept);
        i += n;
    }
    const unsigned long long cntReturnsIn = counts.cntReturnsIn, cntReturnsOnNODATA = counts.cntReturnsOnNODATA,
                             cntReturnsOut = counts.cntReturnsOut;
    // What follows the points (1.3 and 1.4: the waveform data packet record, the EVLRs) follows
    // the kept ones (from a COPC input, without its hierarchy); a LAZ output's chunk table first.
    if (cntReturnsIn != 0) las_writer_end_points(&writer, &reader);

    const unsigned long long cntReturnsNoSelection = N - cntReturnsIn - cntReturnsOnNODATA - cntReturnsOut;
    printSummary(N, cntReturnsIn, cntReturnsNoSelection, cntReturnsOnNODATA, cntReturnsOut);

    reader.file.reset();
    checked_io("write", outName, out.file.get(), [&] { return std::fflush(out.file.get()) == 0; });
    block.reset();
    freeRaster(grid);

    if (cntReturnsIn != 0) {
        printUpdating(outName);
        las_writer_finish(&writer);
        finishOutput(out, outName);
        printUpdated(outName, seconds_since(cstart));
        return 0;
    }
    printErased(outName);
    eraseOutput(out, outName);
    printCompleted(seconds_since(cstart));
    return 1;
}
