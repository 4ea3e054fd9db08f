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
    // The coordinate check's warnings (console.h).
    void (*printSystemsDiffer)(const char* lasName, const char* lasSystem, const char* rasterName,
                               const char* rasterSystem);
    void (*printUnknownHeightUnit)(const char* unit, const char* name, const char* other);
};

struct GdalModule {
    void (*readRaster)(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format);
    void (*checkCoordinateSystems)(const char* lasName, const DeclaredSystem& las, const char* rasterName,
                                   const DeclaredSystem& raster);
};

// In the tool (gdal_loader.cpp): the module's check of two declarations, the module loaded for it.
void gdalCheckSystems(const char* lasName, const DeclaredSystem& las, const char* rasterName,
                      const DeclaredSystem& raster);

// The module's one entry, found by name once it is loaded.
extern "C" const GdalModule* slabsift_gdal_module(const GdalHost* host);

// Inside the module: its reader (gdal_raster.cpp) and check (crs_gdal.cpp), the host, GDAL
// started (drivers registered, block cache set) once, and a fatal failure with a message made
// as printf makes it.
void gdalReadRaster(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format);
void gdalCheckCoordinateSystems(const char* lasName, const DeclaredSystem& las, const char* rasterName,
                                const DeclaredSystem& raster);
// The system of the raster file name as GDAL reads it, for a reader that leaves it to GDAL (the
// tool's GeoTIFF reader): the file opened for it alone.
DeclaredSystem gdalFileSystem(const char* name);
const GdalHost& gdalHost();
void startGdal();
[[noreturn]] void gdalFail(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
