// The run's console texts and the routines that print them (what reads them: console.h).
#include "console.h"

#include "formats.h"

#include <cstdio>
#include <string>

namespace {

// The usage, with the options text (empty, or ending in a blank) before the arguments. The
// five arguments' lines are the family's.
void printUsage(const char* options) {
    std::printf("\nUsage:\n");
    // The formats from the last row of the table up, the binary grid first, as the family's
    // tools have always printed them.
    std::string extensions;
    const auto formats = rasterFormats();
    for (auto format = formats.rbegin(); format != formats.rend(); ++format)
        if (!format->library) extensions += (extensions.empty() ? "." : " or .") + std::string(format->extension);
    std::printf("Slabsift %s<Raster file (%s)> <Input LAS> <Output LAS>\n", options, extensions.c_str());
    std::printf("%21s<Minimum elevation value relative to raster cell value>\n", "");
    std::printf("%21s<Maximum elevation value relative to raster cell value>\n\n", "");
}

}  // namespace

uint64_t reportStep(uint64_t N) { return N / 100 != 0 ? N / 100 : N * 100; }

int progressFigure(uint64_t done, uint64_t N) {
    return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / N);
}

double shareOf(uint64_t count, uint64_t N) {
    return N == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(N);
}

void usage() { printUsage(""); }

void helpUsage() {
    printUsage("[--height-above-ground] [--bilinear] ");
    std::printf("Options:\n");
    std::printf("  --height-above-ground  store each kept point's height above the terrain in an\n");
    std::printf("                         extra-bytes field named HeightAboveGround\n");
    std::printf("  --bilinear             take the terrain under a point from the four cell centres\n");
    std::printf("                         around it, interpolated, instead of its cell's value\n");
    std::printf("  --help                 print this usage and end\n");
    std::printf("  --version              print the version and end\n");
    std::printf("  --                     end the options (for a raster name that begins with --)\n\n");
}

void printVersion() { std::printf("Slabsift %s\n", SLABSIFT_VERSION); }

void printRasterDescription(const RasterFormat& format, const char* name, const Raster& g, const char* driver) {
    std::printf(format.texts.title, name, driver);
    std::printf("Rows         %15d\n", g.nRows);
    std::printf("Columns      %15d\n", g.nCols);
    std::printf("SW corner X  %18.2f\n", g.minx);
    std::printf("SW corner Y  %18.2f\n", g.miny);
    std::printf(format.texts.cellsize, g.cellsize);
    // No-data from a mask says so in the value's column: "mask" alone, or after the raster's own
    // value.
    char value[64];
    if (!g.hasNODATA) std::snprintf(value, sizeof value, "none");
    else if (g.nodataFromMask && g.NODATAval != g.NODATAval) std::snprintf(value, sizeof value, "mask");
    else std::snprintf(value, sizeof value, g.nodataFromMask ? "%.2f or mask" : "%.2f", static_cast<double>(g.NODATAval));
    std::printf("NODATA value %18s\n\n", value);
}

void printRasterOpening(const RasterFormat& format) { std::printf(format.texts.opening, ""); }

void printRasterProgress(const RasterFormat& format, int32_t done) {
    std::printf(format.texts.progress, done, " ");
    std::fflush(stdout);
}

void printLimits(double LowLimit, double HighLimit) {
    std::printf("Limiting values relative to raster\n");
    std::printf("Minimum %24.3f\n", LowLimit);
    std::printf("Maximum %24.3f\n\n", HighLimit);
}

void printFiles(const char* inName, uint64_t N, const char* outName) {
    std::printf("Input LAS File          %s\n", inName);
    std::printf("%28llu points\n", static_cast<unsigned long long>(N));
    std::printf("Output LAS File         %s\n", outName);
}

void printSystemsDiffer(const char* lasName, const char* lasSystem, const char* rasterName, const char* rasterSystem) {
    std::printf("Warning: the coordinate system of %s (%s) differs from that of %s (%s)\n", lasName, lasSystem,
                rasterName, rasterSystem);
}

void printUnknownHeightUnit(const char* unit, const char* name, const char* other) {
    std::printf("Warning: unknown height unit \"%s\" of %s: its heights are compared with those of %s as they are\n",
                unit, name, other);
}

void printPlainLaz(const char* outName) {
    std::printf("Note: %s is written as plain LAZ, not COPC, which COPC readers refuse\n", outName);
}

void printPassProgress(int done) {
    std::printf("... processing ... ( %d%% done )\r", done);
    std::fflush(stdout);
}

void printSummary(uint64_t N, uint64_t cntReturnsIn, uint64_t cntReturnsNoSelection, uint64_t cntReturnsOnNODATA,
                  uint64_t cntReturnsOut) {
    using ull = unsigned long long;
    std::printf("\r");
    std::printf("%28llu points ( %.2f%% of input) meet selection criteria\n", static_cast<ull>(cntReturnsIn),
                shareOf(cntReturnsIn, N));
    std::printf("%28llu points ( %.2f%% of input) do not\n", static_cast<ull>(cntReturnsNoSelection),
                shareOf(cntReturnsNoSelection, N));
    std::printf("%28llu points ( %.2f%% of input) on NODATA raster cells\n", static_cast<ull>(cntReturnsOnNODATA),
                shareOf(cntReturnsOnNODATA, N));
    std::printf("%28llu points ( %.2f%% of input) outside the raster\n\n", static_cast<ull>(cntReturnsOut),
                shareOf(cntReturnsOut, N));
}

void printUpdating(const char* outName) { std::printf("... updating %s header\r", outName); }

void printUpdated(const char* outName, double seconds) {
    std::printf("\rHeader of file %s has been updated    ", outName);
    std::printf("\n");
    printCompleted(seconds);
}

void printErased(const char* outName) {
    std::printf("\r*** Output file (%s) contains no points and it is erased ***\n", outName);
}

void printCompleted(double seconds) { std::printf("\nCompleted in %.3f seconds\n", seconds); }
