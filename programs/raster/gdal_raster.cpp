// Rasters read through GDAL: GeoTIFF and COG, VRT mosaics, GDAL's virtual paths (/vsizip/...)
// and whatever else GDAL opens. Only the window of cells under the tile is read; the rare point
// outside it has its cell read when the pass asks for it, so a tile over a statewide mosaic
// costs what its window costs. This file is built only when GDAL is.
#include "gdal_module.h"
#include "block_cache.h"
#include "unscale.h"
#include "window.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// GDAL's cache of decoded blocks. A window is read a strip of blocks at a time, each block
// once, so the cache need hold little more than one strip of a tile's width; fifteen runs at
// once over one mosaic then stay small.
constexpr GIntBig BLOCK_CACHE_BYTES = 16 << 20;

// GDAL's reason for the last failure, or a word when it gave none.
const char* gdalReason() {
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? m : "no reason given";
}

// The band's stored values become cells as unscale.h says, in double precision; the result
// goes to a 32-bit float by GDAL's own conversion (a finite value beyond the float range becomes
// an infinity, as raster.both_readers shows against the GeoTIFF reader's plain conversion).
// Reads the cells of columns [col, col + cols) of rows [row, row + rows) counted from the
// north, as floats, into out (a row every cols floats); false when GDAL fails.
bool readCells(GDALRasterBandH band, const Unscale& u, int32_t col, int32_t row, int32_t cols, int32_t rows,
                float* out, std::vector<double>& scratch) {
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    if (!u.scaled)
        return GDALRasterIO(band, GF_Read, col, row, cols, rows, out, cols, rows, GDT_Float32, 0, 0) == CE_None;
    scratch.resize(n);
    if (GDALRasterIO(band, GF_Read, col, row, cols, rows, scratch.data(), cols, rows, GDT_Float64, 0, 0) != CE_None)
        return false;
    for (double& v : scratch)
        v = unscaled(u, v);
    GDALCopyWords64(scratch.data(), GDT_Float64, 8, out, GDT_Float32, 4, static_cast<GPtrDiff_t>(n));
    return true;
}

// The cells a block cache for the cells outside the window holds at most.
constexpr size_t OUTSIDE_CACHE_BYTES = 8 << 20;

// What a dataset declares: its system as WKT and band 1's unit of heights, each empty when it
// declares none. Asked only by the check, since a system may cost GDAL a look-up in PROJ's
// database.
DeclaredSystem systemOfDataset(GDALDatasetH dataset) {
    DeclaredSystem d;
    if (GDALGetRasterCount(dataset) < 1) return d;
    if (OGRSpatialReferenceH srs = GDALGetSpatialRef(dataset)) {
        char* text = nullptr;
        const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
        if (OSRExportToWktEx(srs, &text, options) == OGRERR_NONE && text != nullptr) d.wkt = text;
        CPLFree(text);
    }
    if (const char* unit = GDALGetRasterUnitType(GDALGetRasterBand(dataset, 1))) d.heightUnit = unit;
    return d;
}

// The open raster, the window's cells, and the cells outside it a block (GDAL's block size) at
// a time.
struct GdalCells final : CellSource {
    GDALDatasetH dataset = nullptr;
    GDALRasterBandH band = nullptr;
    // The band's own mask (an alpha band, a mask of the dataset's or the band's), whose cells of
    // 0 are no-data cells holding masked; nullptr when the band has none, or only the one GDAL
    // derives from its no-data value.
    GDALRasterBandH mask = nullptr;
    float masked = 0.0f;
    mutable std::vector<GByte> maskScratch;
    std::string name;
    int32_t nRows = 0, nCols = 0, blockRows = 1, blockCols = 1, blocksAcross = 1;
    Unscale unscale{};
    std::unique_ptr<float[]> window;
    mutable BlockCache cache{1, 0};
    mutable std::vector<double> scratch;
    mutable std::vector<float> part;

    ~GdalCells() override {
        if (dataset != nullptr) GDALClose(dataset);
    }

    // The cells of columns [col, col + cols) of rows [row, row + rows) from the north, as readCells
    // reads them, with those the mask marks made no-data cells; false when GDAL fails.
    bool read(int32_t col, int32_t row, int32_t cols, int32_t rows, float* out, std::vector<double>& doubles) const {
        if (!readCells(band, unscale, col, row, cols, rows, out, doubles)) return false;
        if (mask == nullptr) return true;
        const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
        maskScratch.resize(n);
        if (GDALRasterIO(mask, GF_Read, col, row, cols, rows, maskScratch.data(), cols, rows, GDT_Byte, 0, 0) != CE_None)
            return false;
        for (size_t k = 0; k < n; ++k)
            if (maskScratch[k] == 0) out[k] = masked;
        return true;
    }

    // Block (across, down), from the north-west, into out (blockRows rows of blockCols cells);
    // a block at the raster's east or south edge is read as far as the raster goes.
    bool readBlock(int32_t across, int32_t down, float* out) const {
        const int32_t col = across * blockCols, row = down * blockRows;
        const int32_t cols = std::min(blockCols, nCols - col), rows = std::min(blockRows, nRows - row);
        part.resize(static_cast<size_t>(cols) * static_cast<size_t>(rows));
        if (!read(col, row, cols, rows, part.data(), scratch)) return false;
        for (int32_t r = 0; r < rows; ++r)
            std::copy_n(part.data() + static_cast<size_t>(r) * cols, cols, out + static_cast<size_t>(r) * blockCols);
        return true;
    }

    float cell(int32_t row, int32_t col) const override {
        const int32_t north = nRows - 1 - row;
        const int32_t down = north / blockRows, across = col / blockCols;
        const float* block = cache.block(static_cast<uint64_t>(down) * static_cast<uint64_t>(blocksAcross) + across,
                                         [&](float* out) { return readBlock(across, down, out); });
        if (block == nullptr)
            gdalFail("\nFailed to read raster file %s at row %d, column %d: %s\n", name.c_str(), nRows - row,
                     col + 1, gdalReason());
        return block[static_cast<size_t>(north % blockRows) * static_cast<size_t>(blockCols) +
                     static_cast<size_t>(col % blockCols)];
    }

    DeclaredSystem declaredSystem() const override { return systemOfDataset(dataset); }
};

const GdalHost* g_host = nullptr;

}  // namespace

const GdalHost& gdalHost() { return *g_host; }

void gdalFail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    g_host->fail(text.c_str());
    std::abort();  // fail does not return
}

DeclaredSystem gdalFileSystem(const char* name) {
    GDALDatasetH dataset = GDALOpenEx(name, GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (dataset == nullptr) return {};
    const DeclaredSystem d = systemOfDataset(dataset);
    GDALClose(dataset);
    return d;
}

extern "C" const GdalModule* slabsift_gdal_module(const GdalHost* host) {
    static const GdalModule module{gdalReadRaster, gdalCheckCoordinateSystems};
    g_host = host;
    return &module;
}

// GDAL's own messages go nowhere: every failure is told in one message of the run's, with
// GDAL's reason in it, on the standard output. A GeoTIFF's vertical system is reported with its
// horizontal one, for the coordinate check.
void startGdal() {
    static const bool started = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        CPLSetConfigOption("GTIFF_REPORT_COMPD_CS", "YES");
        GDALAllRegister();
        GDALSetCacheMax64(BLOCK_CACHE_BYTES);
        return true;
    }();
    (void)started;
}

void gdalReadRaster(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format) {
    startGdal();
    // The raster holds its source from the start, so that a failure part way releases what
    // was taken.
    g.source = std::make_unique<GdalCells>();
    GdalCells* const cells = static_cast<GdalCells*>(g.source.get());
    cells->name = name;
    CPLErrorReset();
    cells->dataset =
        GDALOpenEx(name, GDAL_OF_RASTER | GDAL_OF_READONLY | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr);
    if (cells->dataset == nullptr) {
        VSIStatBufL st;
        if (VSIStatL(name, &st) != 0) gdalFail("Failed to open file %s for reading\n", name);
        gdalFail("\nRaster file %s cannot be read through GDAL: %s\n", name, gdalReason());
    }
    GDALDatasetH ds = cells->dataset;
    if (GDALGetRasterCount(ds) < 1) gdalFail("\nRaster file %s holds no raster band\n", name);
    cells->band = GDALGetRasterBand(ds, 1);
    const GDALDataType type = GDALGetRasterDataType(cells->band);
    if (GDALDataTypeIsComplex(type))
        gdalFail("\nRaster file %s: band 1 holds complex numbers (%s); a terrain raster holds real ones\n", name,
                 GDALGetDataTypeName(type));

    double gt[6];
    if (GDALGetGeoTransform(ds, gt) != CE_None)
        gdalFail("\nRaster file %s has no georeference: its corner and cell size are unknown\n", name);
    if (gt[2] != 0 || gt[4] != 0)
        gdalFail("\nRaster file %s is rotated or sheared (geotransform %.17g %.17g %.17g %.17g %.17g %.17g); "
                 "only north-up rasters are read\n",
                 name, gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]);
    if (gt[1] > 0 && gt[5] > 0)
        gdalFail("\nRaster file %s is south-up (its rows run from south to north); only north-up rasters are read\n",
                 name);
    if (!(gt[1] > 0) || !(gt[5] < 0))
        gdalFail("\nRaster file %s is not north-up (cell width %.17g, height %.17g); only north-up rasters are read\n",
                 name, gt[1], gt[5]);
    if (!squareCells(gt[1], -gt[5]))
        gdalFail("\nRaster file %s: cells must be square: width %.17g and height %.17g differ\n", name, gt[1], -gt[5]);

    g.nRows = GDALGetRasterYSize(ds);
    g.nCols = GDALGetRasterXSize(ds);
    g.cellsize = gt[1];
    g.minx = gt[0];
    g.miny = gt[3] + g.nRows * gt[5];
    int has = 0;
    const double nodata = GDALGetRasterNoDataValue(cells->band, &has);
    int hasScale = 0, hasOffset = 0;
    const double scale = GDALGetRasterScale(cells->band, &hasScale);
    const double offset = GDALGetRasterOffset(cells->band, &hasOffset);
    cells->unscale = {(hasScale && scale != 1.0) || (hasOffset && offset != 0.0), hasScale ? scale : 1.0,
                      hasOffset ? offset : 0.0, has != 0, nodata};
    if (has) {
        g.hasNODATA = true;
        g.NODATAval = static_cast<float>(nodata);
    }
    // A mask of its own (gdalwarp -dstalpha's alpha band, an internal mask, a .msk beside it)
    // marks no-data cells GDAL does not count as values: they become the band's no-data value,
    // or NaN when it names none (NaN cells are then no-data cells too, which they can only be).
    const int flags = GDALGetMaskFlags(cells->band);
    if ((flags & (GMF_ALL_VALID | GMF_NODATA)) == 0) {
        cells->mask = GDALGetMaskBand(cells->band);
        g.hasNODATA = true;
        g.nodataFromMask = true;
        cells->masked = g.NODATAval;
    }
    cells->nRows = g.nRows;

    gdalHost().printRasterDescription(format, name, g, GDALGetDriverShortName(GDALGetDatasetDriver(ds)));

    cells->nCols = g.nCols;
    GDALGetBlockSize(cells->band, &cells->blockCols, &cells->blockRows);
    cells->blockCols = std::clamp(cells->blockCols, 1, std::max(g.nCols, 1));
    cells->blockRows = std::clamp(cells->blockRows, 1, std::max(g.nRows, 1));
    cells->blocksAcross = (g.nCols + cells->blockCols - 1) / cells->blockCols;
    cells->cache = BlockCache(static_cast<size_t>(cells->blockCols) * static_cast<size_t>(cells->blockRows),
                              OUTSIDE_CACHE_BYTES);
    chooseWindow(g, tile);
    const int32_t firstRow = g.firstRow, firstCol = g.firstCol, rows = g.windowRows, cols = g.windowCols;

    gdalHost().printRasterOpening(format);
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    // Nothing to read ahead (the tile lies off the raster, or every cell is read on demand):
    // the reading is done at once.
    if (count == 0) gdalHost().printRasterProgress(format, 100);
    if (count > 0) {
        cells->window.reset(new (std::nothrow) float[count]);
        g.rows = static_cast<float**>(std::calloc(static_cast<size_t>(rows), sizeof(float*)));
        if (!cells->window || g.rows == nullptr) gdalFail("\nUnable to allocate memory for raster array\n");
        // Strips of whole blocks, from the north: each block is decoded once.
        const int32_t strip = cells->blockRows;
        const int32_t top = g.nRows - (firstRow + rows);  // the window's north row, from the north
        int32_t step = rows / 10;
        if (step == 0) step = rows * 100;
        std::vector<double> scratch;
        for (int32_t at = top; at < top + rows;) {
            const int32_t n = std::min(strip - at % strip, top + rows - at);
            float* out = cells->window.get() + static_cast<size_t>(at - top) * static_cast<size_t>(cols);
            if (!cells->read(firstCol, at, cols, n, out, scratch))
                gdalFail("\nFailed to read raster file %s: %s\n", name, gdalReason());
            for (int32_t k = 0; k < n; ++k) {
                const int32_t r = rows - 1 - (at + k - top);  // from the window's south
                g.rows[r] = out + static_cast<size_t>(k) * static_cast<size_t>(cols);
                gdalHost().reportRow(rows, r, step, format);
            }
            at += n;
        }
    }
}
