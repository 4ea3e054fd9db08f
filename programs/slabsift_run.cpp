// The run, as its stages in order: the names (and limits) checked, the input opened, the
// raster read, the output started, the selection pass, and the finish: the summary, then the
// output's header from the pass and its rename into place, or the erasure of an output that
// received no point.
#include "slabsift_run.h"

#include "Quorvex_LiDAR.h"
#include "console.h"
#include "height_field.h"
#include "output.h"
#include "raster.h"
#include "tile_extent.h"
#include "work_threads.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <strings.h>
#include <vector>

namespace {

// Records stream through blocks of about this size: one read and at most one write a block.
// Small enough to stay in a core's cache from the kernel's copy in to the copy out (4 MiB
// blocks made the 20-million-point run some 10% slower), large enough that the calls cost
// nothing beside the copies.
constexpr size_t BLOCK_BYTES = 1u << 20;

double secondsSince(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<double>(ms.count()) / 1000.0;
}

// A limit: a plain decimal number by check_numeric_argument's rule that the conversion also
// reads to its end, and finite. The rule alone lets "", "1-2", "5-" and ".-" through, which the
// conversion reads as 0, 1, 5 and 0 without a word: an unset "$MIN" in a script would become 0.
// Digits beyond the largest double (310 of them) would become an infinite limit.
double limitValue(const char* text) {
    check_numeric_argument(text);
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value)) fatal("\nInvalid argument value (%s)\n", text);
    return value;
}

// True for a name that ends in ".copc.laz", in any case.
bool namedCopc(const char* name) {
    const size_t len = std::strlen(name);
    return len >= 9 && strcasecmp(name + len - 9, ".copc.laz") == 0;
}

// What the stages hand on to each other, each part filled by the stage that names it.
struct Run {
    explicit Run(const RunOptions& o) : options(o), cstart(std::chrono::steady_clock::now()) {}

    const RunOptions& options;
    const std::chrono::steady_clock::time_point cstart;  // made just after the banner
    // names
    double LowLimit = 0.0, HighLimit = 0.0;
    // input
    LASBlockReader reader;
    bool compress = false;  // the output is LAZ
    // raster
    Raster grid;
    // output
    Output out;
    LASBlockWriter writer;
    // pass
    SelectionCounts counts;
};

// The names and the limits, in the family's order: the two LAS names by the library's rule (the
// raster's is its format's to judge, when it is read), an output that is one of the files read
// or the console, then the limits.
void checkNames(Run& run) {
    const RunOptions& o = run.options;
    for (const char* name : {o.inName, o.outName})
        if (checkExtension(name) < 0) fatal_exit();
    if (outputIsRead(o.rasterName, o.inName, o.outName)) {
        error_msg(3, o.outName);
        fatal_exit();
    }
    if (outputIsConsole(o.outName))
        fatal("\nOutput file %s is the standard output, where the console text goes\n", o.outName);
    run.LowLimit = limitValue(o.lowText);
    run.HighLimit = limitValue(o.highText);
    if (run.LowLimit >= run.HighLimit) {
        std::printf("\nHigh Limit ( %.3f ) should be greater than the Low Limit ( %.3f )\n", run.HighLimit,
                    run.LowLimit);
        usage();
        fatal_exit();
    }
}

// Many deliveries name their tiles TILE.LAS: the extension is taken in any case, for the input
// and the output alike. Every version 1.0 to 1.4 and every format it defines is read; the check
// also makes sure the file holds the records its header states, and what it says follows them.
// A .laz input is decoded as it is read (the decoder checks its chunks).
void openInput(Run& run) {
    const RunOptions& o = run.options;
    requireRegularFile(o.inName);
    if (las_reader_open(&run.reader, o.inName) < 0) fatal_exit();
    // The output must be a .las or .laz name too (compressed when .laz, whatever the input):
    // refuse another now, before the work and before any file is created.
    run.compress = las_named_laz(o.outName);
    if (!run.compress && check_file_extension_any_case(o.outName, "las") < 0) fatal_exit();
}

// The raster, whose name a row of the table of formats takes or none does; a raster read in
// part (a GeoTIFF, GDAL's) is read ahead where the bulk of the points lie
// (tile_extent.h). Then the limits, relative to it.
void loadRaster(Run& run) {
    const RunOptions& o = run.options;
    if (checkRasterName(o.rasterName) < 0) fatal_exit();
    // The header of the input's version (227, 235 or 375 bytes) in a block that holds every
    // version's fields; in 1.4 the point count is the 64-bit one (the legacy one may be 0).
    const LAS14Header& header = run.reader.preamble.header;
    const TileExtent tile = tileOfPoints(run.reader, header, run.reader.las.NumberOfPointRecords);
    readRaster(o.rasterName, run.grid, &tile);
#ifdef SLABSIFT_GDAL
    checkCoordinateSystems(o.inName, run.reader.file.get(), header, o.rasterName, run.grid);
#endif
    printLimits(run.LowLimit, run.HighLimit);
}

// The output's temporary file, and in it the input's header, its VLRs and any bytes among
// them, with the compression marks of the output, and with the height above ground its field
// in every record; the output's header is this one, recomputed for its version at the finish.
void startOutput(Run& run) {
    run.out = openOutput(run.options.outName);
    LASPreamble preamble = run.reader.preamble;
    if (run.options.heightAboveGround) addHeightField(preamble, run.options.inName);
    las_writer_open(&run.writer, run.out.file.get(), run.options.outName, preamble, run.compress);
}

// The one pass over the input's records, a block at a time, each block's kept records
// written as they are. The writer sums the kept records' counts by return number and bounds
// as it writes them, so that the output's header is true of them without reading the output
// again.
void passRecords(Run& run, PassKernel kernel) {
    const RunOptions& o = run.options;
    const uint64_t N = run.reader.las.NumberOfPointRecords;
    const size_t length = run.reader.las.PointDataRecordLength;
    const LAS14Header& header = run.reader.preamble.header;
    const Selection selection{header.XScaleFactor, header.YScaleFactor, header.ZScaleFactor, header.XOffset,
                              header.YOffset,      header.ZOffset,      run.LowLimit,        run.HighLimit,
                              o.bilinear};
    // Each block is selected where it is read. A grid held whole only reads its cells, and then
    // the blocks are read and selected by several threads at once, each block's outcome kept in
    // its slot until this thread adds its counts and writes its kept records, in the file's
    // order: the output and the console are the same whatever the threads. A grid read in part
    // keeps the cells off its window in a cache of its own, and its blocks are selected one at
    // a time. The selection cannot fail (the one failure of a mapped grid ends the run from
    // its signal handler, on whichever thread meets it).
    struct Outcome {
        size_t kept = 0;
        SelectionCounts counts;
        // With the height above ground the kept records are written here, each with its height.
        std::unique_ptr<unsigned char[]> widened;
    };
    // A LAZ input's blocks are selected by the threads that decode them too, but with the
    // heights: each slot holds its block widened, and a LAZ pool's slots are some thirty.
    std::vector<Outcome> outcomes;
    const LASBlockWork work{[&](size_t slot, unsigned char* records, size_t n) {
                                Outcome& out = outcomes[slot];
                                out.counts = SelectionCounts{};
                                out.kept = selectRecords(run.grid, selection, records, n, length, out.counts,
                                                         kernel, out.widened.get());
                            },
                            run.grid.source == nullptr && !(o.heightAboveGround && run.reader.compressed)};
    // The buffer holds a block of whole records; the message still says "a single record
    // buffer", as the family's tools have always printed it and scripts may match it.
    const size_t perBlock = BLOCK_BYTES / length;
    outcomes.resize(las_work_slots(&run.reader, &work, perBlock));
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[perBlock * length]);
    bool allocated = block != nullptr;
    if (o.heightAboveGround)
        for (Outcome& out : outcomes) {
            out.widened.reset(new (std::nothrow) unsigned char[perBlock * (length + HEIGHT_BYTES)]);
            allocated = allocated && out.widened;
        }
    if (!allocated) fatal("\nFailed to allocate memory for a single record buffer\n");

    const uint64_t report_step = reportStep(N);
    printFiles(o.inName, N, o.outName);
    if (namedCopc(o.outName)) printPlainLaz(o.outName);
    // A mapped grid that fails in the pass ends the run from a signal handler, past stdio.
    std::fflush(stdout);

    uint64_t nextReport = 0;  // index of the next record that prints a progress line
    for (uint64_t i = 0; i < N;) {
        // The block's records, in the block or (read ahead) in the reader's own, selected.
        unsigned char* records = nullptr;
        size_t slot = 0;
        const size_t n = las_next_points(&run.reader, block.get(), perBlock, &records, &work, &slot);
        const Outcome& out = outcomes[slot];
        run.counts.cntReturnsIn += out.counts.cntReturnsIn;
        run.counts.cntReturnsOnNODATA += out.counts.cntReturnsOnNODATA;
        run.counts.cntReturnsOut += out.counts.cntReturnsOut;
        // The progress lines of the block's records, each the share of records done before it.
        for (; nextReport < i + n; nextReport += report_step) printPassProgress(progressFigure(nextReport, N));
        las_write_points(&run.writer, out.widened ? out.widened.get() : records, out.kept);
        writeOutputAhead(run.out);
        i += n;
    }
    // The reading threads are done with the work before it goes. A LAZ input's pool goes now,
    // while the pool behind a LAZ output encodes its last chunks (letting fifteen threads and
    // their ring go takes some 3 ms).
    las_reader_stop(&run.reader);
    // What follows the points (1.3 and 1.4: the waveform data packet record, the EVLRs) follows
    // the kept ones (from a COPC input, without its hierarchy); a LAZ output's chunk table first.
    if (run.counts.cntReturnsIn != 0) las_writer_end_points(&run.writer, &run.reader);
}

// The summary; the input and the raster released; then the output's header and its name, or
// its erasure. Returns the run's exit status.
int finishRun(Run& run) {
    const char* outName = run.options.outName;
    const uint64_t N = run.reader.las.NumberOfPointRecords;
    const unsigned long long cntReturnsIn = run.counts.cntReturnsIn,
                             cntReturnsOnNODATA = run.counts.cntReturnsOnNODATA,
                             cntReturnsOut = run.counts.cntReturnsOut;
    const unsigned long long cntReturnsNoSelection = N - cntReturnsIn - cntReturnsOnNODATA - cntReturnsOut;
    printSummary(N, cntReturnsIn, cntReturnsNoSelection, cntReturnsOnNODATA, cntReturnsOut);

    run.reader.file.reset();
    checked_io("write", outName, run.out.file.get(), [&] { return std::fflush(run.out.file.get()) == 0; });
    freeRaster(run.grid);

    if (cntReturnsIn != 0) {
        printUpdating(outName);
        las_writer_finish(&run.writer);
        finishOutput(run.out);
        printUpdated(outName, secondsSince(run.cstart));
        return 0;
    }
    printErased(outName);
    eraseOutput(run.out);
    printCompleted(secondsSince(run.cstart));
    return 1;
}

}  // namespace

// The name rules of check_file_extension without its extension test: a name is compared with
// its own last three characters.
int16_t checkExtension(const char* filename) {
    return check_file_extension(filename, extensionOf(filename));
}

int runSlabsift(int argc, char** argv, PassKernel kernel) {
    const RunOptions options = readOptions(argc, argv);
    if (options.request == Request::help) {
        helpUsage();
        return 0;
    }
    if (options.request == Request::version) {
        printVersion();
        return 0;
    }
    credits();
    setWorkThreads();
    Run run(options);
    checkNames(run);
    openInput(run);
    loadRaster(run);
    startOutput(run);
    passRecords(run, kernel);
    return finishRun(run);
}
