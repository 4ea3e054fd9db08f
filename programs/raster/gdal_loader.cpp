// Loads the GDAL module (gdal_module.h) the first time a run needs it, and hands it the
// tool's own routines. The module is looked for beside the program (as in the build tree), where
// the install puts it from there, and where this build made it (for the tests' programs).
#include "gdal_module.h"

#include "Quorvex_LiDAR.h"
#include "console.h"
#include "formats.h"

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void hostFail(const char* message) { fatal("%s", message); }

const GdalHost HOST{hostFail,          printRasterDescription, printRasterOpening,    printRasterProgress,
                    reportRow,         printSystemsDiffer,     printUnknownHeightUnit};

std::string programFolder() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) == path.size()) return ".";
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The loaded module; rasterName is the raster that needs it, named if it cannot be loaded.
const GdalModule& gdalModule(const char* rasterName) {
    static const GdalModule* loaded = nullptr;
    if (loaded != nullptr) return *loaded;
    const std::string folder = programFolder();
    std::string reason = "not found";
    for (const std::string& path : {folder + "/" SLABSIFT_GDAL_MODULE_NAME, folder + "/" SLABSIFT_GDAL_MODULE_INSTALLED,
                                    std::string(SLABSIFT_GDAL_MODULE_BUILT)}) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            reason = dlerror();
            continue;
        }
        // The module stays loaded: the cells it reads and the raster's source live in it.
        auto entry = reinterpret_cast<const GdalModule* (*)(const GdalHost*)>(dlsym(handle, "slabsift_gdal_module"));
        if (entry == nullptr) {
            reason = path + " has no entry slabsift_gdal_module";
            continue;
        }
        loaded = entry(&HOST);
        return *loaded;
    }
    fatal("\nRaster file %s is read through GDAL, whose module (%s) cannot be loaded: %s\n", rasterName,
          SLABSIFT_GDAL_MODULE_NAME, reason.c_str());
}

}  // namespace

void readGdalRaster(Raster& raster, const char* name, const TileExtent* tile, const RasterFormat& format) {
    // A FIFO would hold GDAL's open until something wrote to it. (A folder GDAL would open as
    // an ArcInfo grid is named by its hdr.adf.)
    requireRegularFile(name);
    gdalModule(name).readRaster(raster, name, tile, format);
}

void gdalCheckSystems(const char* lasName, const DeclaredSystem& las, const char* rasterName,
                      const DeclaredSystem& raster) {
    gdalModule(rasterName).checkCoordinateSystems(lasName, las, rasterName, raster);
}
