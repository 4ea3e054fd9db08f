// The GDAL reader and the coordinate check as a module of their own (slabsift_gdal.so), which
// the tool loads only when a run needs GDAL: linked in, GDAL and the hundred libraries it
// brings would cost every run, those over .asc and .flt included, some 90 ms and 40 MiB at
// start. The module links GDAL and nothing of the tool: what it needs of the tool comes
// through GdalHost, what it gives through GdalModule.
#ifndef GDAL_MODULE_H
#define GDAL_MODULE_H

#include "raster.h"

#include <array>
#include <cstdio>
#include <string>

struct LAS14Header;

// The names a ".prj" beside an ASCII or binary float grid may have: the grid's name with its
// extension's three letters replaced by "prj", or by "PRJ".
inline std::array<std::string, 2> prjNames(const char* rasterName) {
    const std::string name = rasterName;
    const std::string base = name.substr(0, name.size() >= 3 ? name.size() - 3 : 0);
    return {base + "prj", base + "PRJ"};
}

struct GdalHost {
    // Ends the run with the message, as the tool's fatal failures do; never returns (in the
    // fuzz build it throws).
    void (*fail)(const char* message);
    // The console's texts (console.h) and the readers' progress lines (raster.h), in the texts of
    // the format's row, which the module is handed with the raster to read.
    void (*printRasterDescription)(const RasterFormat& format, const char* name, const Raster& g, const char* driver);
    void (*printRasterOpening)(const RasterFormat& format);
    void (*printRasterProgress)(const RasterFormat& format, int32_t done);
    void (*reportRow)(int32_t rows, int32_t r, int32_t step, const RasterFormat& format);
};

struct GdalModule {
    void (*readRaster)(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format);
    void (*checkCoordinateSystems)(const char* lasName, FILE* las, const LAS14Header& header, const char* rasterName,
                                   const Raster& raster);
};

// The module's one entry, found by name once it is loaded.
extern "C" const GdalModule* slabsift_gdal_module(const GdalHost* host);

// Inside the module: its reader (raster_gdal.cpp) and check (crs_gdal.cpp), the host, GDAL
// started (drivers registered, block cache set) once, and a fatal failure with a message made
// as printf makes it.
void gdalReadRaster(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format);
void gdalCheckCoordinateSystems(const char* lasName, FILE* las, const LAS14Header& header, const char* rasterName,
                                const Raster& raster);
// What the raster name, read through gdalReadRaster or by the tool's own GeoTIFF reader (g
// holds its cells either way), declares: its coordinate system as WKT and its band's unit of
// heights, each empty when it declares none. Asked only by the check, since a system may cost
// GDAL a look-up in PROJ's database.
void gdalRasterSystem(const char* name, const Raster& g, std::string& wkt, std::string& heightUnit);
const GdalHost& gdalHost();
void startGdal();
[[noreturn]] void gdalFail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
