// The table of raster formats, and what reads it: the choice of a reader by the raster's name,
// the companion file, and the refusal of a name no format takes with the hint to convert it.
#include "formats.h"

#include "Quorvex_LiDAR.h"
#include "grid_header.h"
#ifdef SLABSIFT_TIFF
#include "geotiff.h"
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

bool underGdalPath(const char* name) { return std::strncmp(name, "/vsi", 4) == 0; }

namespace {

// The binary grid's progress says "Raster" and its opening has one blank fewer than the ASCII
// grid's, as the family's tools have always printed them; a raster read through GDAL shows its
// reading as the binary grid does, and its cell size as the ASCII grid.
constexpr const char* BINARY_OPENING = "\r... Reading raster ...%55s";
constexpr const char* BINARY_PROGRESS = "\r... Reading Raster ... %3d%% done%46s\r";

#ifdef SLABSIFT_TIFF
constexpr RasterTexts TIFF_TEXTS{"\rGeoTIFF raster file %s%s\n", "Cellsize     %22.6f\n", BINARY_OPENING,
                                 BINARY_PROGRESS};
#endif

constexpr RasterFormat RASTER_FORMATS[] = {
    {"asc", "ASCII grid",
     {"\rASCII Raster file %s\n", "Cellsize     %22.6f\n", "\r... Reading raster ...%56s",
      "\r... Reading raster ... %3d%% done%46s\r"},
     nullptr, readAsciiGrid, nullptr},
    {"flt", "binary float grid",
     {"\rFloating point raster file %s\n", "Cellsize     %19.3f\n", BINARY_OPENING, BINARY_PROGRESS},
     DEM_header_name, readFloatGrid, "gdal_translate -of EHdr -ot Float32"},
#ifdef SLABSIFT_TIFF
    // GeoTIFF read directly: as GDAL's, its title with what it is (" (VRT mosaic)" for a mosaic
    // of them, nothing for one file).
    {"tif", "GeoTIFF", TIFF_TEXTS, nullptr, readTiffRaster, nullptr, true},
    {"tiff", "GeoTIFF", TIFF_TEXTS, nullptr, readTiffRaster, nullptr, true},
    {"vrt", "VRT mosaic", TIFF_TEXTS, nullptr, readVrtRaster, nullptr, true},
#endif
#ifdef SLABSIFT_GDAL
    {"", "GDAL raster", {"\rGDAL raster file %s (%s)\n", "Cellsize     %22.6f\n", BINARY_OPENING, BINARY_PROGRESS},
     nullptr, readGdalRaster, nullptr, true},
#endif
};

// A row takes a name that ends in a dot and the row's extension, after at least one other
// character.
bool takes(const RasterFormat& format, const char* name) {
    const size_t length = std::strlen(name), extension = std::strlen(format.extension);
    if (extension == 0) return true;
    return length > extension + 1 && name[length - extension - 1] == '.' &&
           sameWordAnyCase(std::string_view(name + length - extension, extension), format.extension);
}

const RasterFormat* formatOf(const char* name) {
    // A name under one of GDAL's virtual paths (/vsizip/, /vsicurl/, ...) is no file of its own
    // to open, whatever its extension: it is for the row that takes every name, and a build
    // without one reads no such name.
    if (underGdalPath(name)) {
        for (const RasterFormat& format : RASTER_FORMATS)
            if (*format.extension == '\0') return &format;
        return nullptr;
    }
    for (const RasterFormat& format : RASTER_FORMATS)
        if (takes(format, name)) return &format;
    return nullptr;
}

// A name as a shell reads it back: as it is when it holds only characters no shell takes for
// its own, otherwise in single quotes.
std::string quoted(const std::string& name) {
    if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_-+=.,/:@%") == std::string::npos)
        return name;
    std::string out = "'";
    for (const char c : name) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Why no format takes the name: the extensions the formats take (in the order of the table,
// the last after "or" and two blanks, as the family's tools have always printed it), and for
// each form that another raster can be converted into, the command that converts the user's
// raster, named after it.
std::string noReader(const char* name) {
    if (underGdalPath(name))
        return std::string("\nRaster file ") + name + " is under a GDAL virtual path: this build has no GDAL to read it\n";
    std::string extensions;
    size_t listed = 0, count = 0;
    for (const RasterFormat& format : RASTER_FORMATS) count += *format.extension != '\0';
    for (const RasterFormat& format : RASTER_FORMATS) {
        if (*format.extension == '\0') continue;
        if (listed != 0) extensions += listed + 1 == count ? " or  " : ", ";
        extensions += std::string("\"") + format.extension + "\"";
        ++listed;
    }
    std::string text = std::string("\nFile extension of ") + name + " should be either " + extensions + "\n";
    const std::string raster = name;
    const size_t slash = raster.rfind('/'), dot = raster.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    const std::string stem = hasExtension ? raster.substr(0, dot) : raster;
    for (const RasterFormat& format : RASTER_FORMATS)
        if (format.conversion != nullptr)
            text += std::string("Convert another raster to a ") + format.name + " first: " + format.conversion + " " +
                    quoted(raster) + " " + quoted(stem + "." + format.extension) + "\n";
    return text;
}

}  // namespace

std::span<const RasterFormat> rasterFormats() { return RASTER_FORMATS; }

void readRaster(const char* name, Raster& raster, const TileExtent* tile) {
    freeRaster(raster);
    const RasterFormat* format = formatOf(name);
    if (format == nullptr) fatal("%s", noReader(name).c_str());
    format->read(raster, name, tile, *format);
}

int16_t checkRasterName(const char* name) {
    if (formatOf(name) != nullptr) return 0;
    std::fputs(noReader(name).c_str(), stdout);
    return -1;
}

const char* extensionOf(const char* name) {
    const size_t len = std::strlen(name);
    return len >= 3 ? name + len - 3 : name;
}

std::string rasterHeaderName(const char* rasterName) {
    const RasterFormat* format = formatOf(rasterName);
    return format != nullptr && format->companion != nullptr ? format->companion(rasterName) : std::string();
}
