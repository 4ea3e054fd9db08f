// The run's console texts and the routines that print them (what reads them: console.h).
#include "console.h"

#include <cstdio>

namespace {

// Each form's texts. The binary grid's progress says "Raster" and its opening has one blank
// fewer than the ASCII grid's, as the family's tools have always printed them; a raster read
// through GDAL shows its reading as the binary grid does, and its cell size as the ASCII grid.
struct RasterTexts {
    const char* title;      // with the raster's name (and GDAL's driver)
    const char* cellsize;   // the cell size's line
    const char* opening;    // with an empty string: the padding is the format's width
    const char* progress;   // with the share done and a single blank
};

constexpr const char* BINARY_OPENING = "\r... Reading raster ...%55s";
constexpr const char* BINARY_PROGRESS = "\r... Reading Raster ... %3d%% done%46s\r";

const RasterTexts& texts(RasterForm form) {
    static constexpr RasterTexts ascii{"\rASCII Raster file %s\n", "Cellsize     %22.6f\n",
                                       "\r... Reading raster ...%56s", "\r... Reading raster ... %3d%% done%46s\r"};
    static constexpr RasterTexts binary{"\rFloating point raster file %s\n", "Cellsize     %19.3f\n", BINARY_OPENING,
                                        BINARY_PROGRESS};
    static constexpr RasterTexts gdal{"\rGDAL raster file %s (%s)\n", "Cellsize     %22.6f\n", BINARY_OPENING,
                                      BINARY_PROGRESS};
    // A GeoTIFF read directly: as GDAL's, its title with what it is (" (VRT mosaic)" for a
    // mosaic of them, nothing for one file).
    static constexpr RasterTexts tiff{"\rGeoTIFF raster file %s%s\n", "Cellsize     %22.6f\n", BINARY_OPENING,
                                      BINARY_PROGRESS};
    return form == RasterForm::ascii ? ascii : form == RasterForm::binary ? binary : form == RasterForm::gdal ? gdal : tiff;
}

}  // namespace

uint64_t reportStep(uint64_t N) { return N / 100 != 0 ? N / 100 : N * 100; }

int progressFigure(uint64_t done, uint64_t N) {
    return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / N);
}

double shareOf(uint64_t count, uint64_t N) {
    return N == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(N);
}

void usage() {
    std::printf("\nUsage:\n");
    std::printf("Slabsift <Raster file (.flt or .asc)> <Input LAS> <Output LAS>\n");
    std::printf("%21s<Minimum elevation value relative to raster cell value>\n", "");
    std::printf("%21s<Maximum elevation value relative to raster cell value>\n\n", "");
}

void printRasterDescription(RasterForm form, const char* name, const Raster& g, const char* driver) {
    std::printf(texts(form).title, name, driver);
    std::printf("Rows         %15d\n", g.nRows);
    std::printf("Columns      %15d\n", g.nCols);
    std::printf("SW corner X  %18.2f\n", g.minx);
    std::printf("SW corner Y  %18.2f\n", g.miny);
    std::printf(texts(form).cellsize, g.cellsize);
    if (!g.hasNODATA) std::printf("NODATA value %18s\n\n", "none");
    else std::printf("NODATA value %18.2f\n\n", static_cast<double>(g.NODATAval));
}

void printRasterOpening(RasterForm form) { std::printf(texts(form).opening, ""); }

void printRasterProgress(RasterForm form, int32_t done) {
    std::printf(texts(form).progress, done, " ");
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
