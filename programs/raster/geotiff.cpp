// The GeoTIFF reader: libtiff decodes the blocks (every compression and predictor it was built
// with), the georeference comes from the GeoTIFF tags as GDAL reads them, the no-data value and
// the scale and offset from GDAL's own tags. What GDAL would read otherwise is declined, for
// GDAL to read.
#include "geotiff.h"

#include "Quorvex_LiDAR.h"
#include "console.h"
#include "block_cache.h"
#include "window.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tags of the georeference (GeoTIFF) and GDAL's two of its own, known to libtiff once.
constexpr ttag_t MODEL_PIXEL_SCALE = 33550, MODEL_TIEPOINT = 33922, MODEL_TRANSFORMATION = 34264,
                 GEO_KEY_DIRECTORY = 34735, GEO_DOUBLE_PARAMS = 34736, GEO_ASCII_PARAMS = 34737,
                 GDAL_METADATA = 42112, GDAL_NODATA = 42113;
// GTRasterTypeGeoKey, whose value 2 says the tie point is a cell's centre.
constexpr uint16_t RASTER_TYPE_KEY = 1025, PIXEL_IS_POINT = 2;

TIFFExtendProc g_parentExtender = nullptr;

void extendTags(TIFF* tif) {
    static const TIFFFieldInfo fields[] = {
        {MODEL_PIXEL_SCALE, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("ModelPixelScaleTag")},
        {MODEL_TIEPOINT, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("ModelTiepointTag")},
        {MODEL_TRANSFORMATION, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("ModelTransformationTag")},
        {GEO_KEY_DIRECTORY, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("GeoKeyDirectoryTag")},
        {GEO_DOUBLE_PARAMS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
         const_cast<char*>("GeoDoubleParamsTag")},
        {GEO_ASCII_PARAMS, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
         const_cast<char*>("GeoASCIIParamsTag")},
        {GDAL_METADATA, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {GDAL_NODATA, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
    };
    TIFFMergeFieldInfo(tif, fields, sizeof fields / sizeof fields[0]);
    if (g_parentExtender != nullptr) g_parentExtender(tif);
}

// libtiff's errors are kept for the run's own message; its warnings (an unknown tag, say) go
// nowhere.
int keepError(TIFF*, void* data, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* failure = static_cast<std::string*>(data);
    *failure = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The sample types read, by libtiff's sample format and bits: GDAL's name of each, and the
// conversion of one sample to a double.
enum Kind { U8 = 1, U16, I16, U32, I32, F32, F64 };

Kind kindOf(uint16_t format, uint16_t bits) {
    if (format == SAMPLEFORMAT_UINT) return bits == 8 ? U8 : bits == 16 ? U16 : bits == 32 ? U32 : Kind{};
    // A signed byte is not read: GDAL before 3.7 gives it as unsigned.
    if (format == SAMPLEFORMAT_INT) return bits == 16 ? I16 : bits == 32 ? I32 : Kind{};
    if (format == SAMPLEFORMAT_IEEEFP) return bits == 32 ? F32 : bits == 64 ? F64 : Kind{};
    return Kind{};
}

const char* typeName(Kind k) {
    static const char* const names[] = {"", "Byte", "UInt16", "Int16", "UInt32", "Int32", "Float32", "Float64"};
    return names[k];
}

// A double as a cell, as GDAL converts it to a 32-bit float: rounded to the nearest float, a
// finite value beyond the float range to an infinity (found by experiment: GDAL 3.6 reading
// float64 cells of 1e39 as Float32 gives inf).
float toCell(double v) { return static_cast<float>(v); }

template <class T>
void convert(const unsigned char* raw, size_t n, const Unscale& u, float* out) {
    const T* in = reinterpret_cast<const T*>(raw);
    if (!u.scaled) {
        if constexpr (std::is_same_v<T, float>) std::memcpy(out, in, n * sizeof(float));
        else
            for (size_t k = 0; k < n; ++k) out[k] = toCell(static_cast<double>(in[k]));
        return;
    }
    for (size_t k = 0; k < n; ++k) out[k] = toCell(unscaled(u, static_cast<double>(in[k])));
}

void convert(int kind, const unsigned char* raw, size_t n, const Unscale& u, float* out) {
    switch (kind) {
        case U8: return convert<uint8_t>(raw, n, u, out);
        case U16: return convert<uint16_t>(raw, n, u, out);
        case I16: return convert<int16_t>(raw, n, u, out);
        case U32: return convert<uint32_t>(raw, n, u, out);
        case I32: return convert<int32_t>(raw, n, u, out);
        case F32: return convert<float>(raw, n, u, out);
        default: return convert<double>(raw, n, u, out);
    }
}

// GDAL's metadata text: the band's scale and offset (items of sample 0 with role "scale" and
// "offset") and its unit of heights (role "unittype"). False when the text is not of the shape
// GDAL writes.
bool metadataScale(const std::string& xml, Unscale& u, bool& hasScale, bool& hasOffset, std::string& unit) {
    size_t at = 0;
    while ((at = xml.find("<Item", at)) != std::string::npos) {
        const size_t close = xml.find('>', at);
        const size_t end = close == std::string::npos ? close : xml.find("</Item>", close);
        if (end == std::string::npos) return false;
        const std::string attributes = xml.substr(at, close - at);
        const std::string value = xml.substr(close + 1, end - close - 1);
        at = end;
        auto attribute = [&](const char* key, std::string& out) {
            const size_t k = attributes.find(std::string(" ") + key + "=\"");
            if (k == std::string::npos) return false;
            const size_t from = k + std::strlen(key) + 3, to = attributes.find('"', from);
            out = attributes.substr(from, to - from);
            return to != std::string::npos;
        };
        std::string sample, role;
        if (!attribute("sample", sample) || !attribute("role", role)) continue;  // a dataset's item
        if (sample != "0") return false;
        if (role == "unittype") unit = value;
        if (role == "scale" || role == "offset") {
            double v = 0;
            if (!wholeNumber(value, v) || !std::isfinite(v)) return false;
            (role == "scale" ? u.scale : u.offset) = v;
            (role == "scale" ? hasScale : hasOffset) = true;
        }
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

template <class T>
bool tagValues(TIFF* tif, ttag_t tag, const T*& values, uint16_t& count) {
    void* data = nullptr;
    count = 0;
    if (TIFFGetField(tif, tag, &count, &data) != 1) return false;
    values = static_cast<const T*>(data);
    return true;
}

// The geotransform GDAL gives the image directory's tags: the pixel scale and one tie point,
// else a transformation matrix; a tie point at a cell's centre moves the corner by half a
// cell. False, with why, where GDAL would read something else (ground control points, a matrix
// that is not north-up, a negative scale it reads its own way).
bool georeference(TIFF* tif, double gt[6], std::string& why) {
    const double *scale = nullptr, *tie = nullptr, *matrix = nullptr;
    uint16_t scales = 0, ties = 0, matrices = 0;
    const bool hasScale = tagValues(tif, MODEL_PIXEL_SCALE, scale, scales);
    const bool hasTie = tagValues(tif, MODEL_TIEPOINT, tie, ties);
    const bool hasMatrix = tagValues(tif, MODEL_TRANSFORMATION, matrix, matrices);
    if (hasTie && hasScale) {
        if (ties != 6 || scales < 2) return why = "its tie points are not one point with a pixel scale", false;
        if (!(scale[0] > 0) || !(scale[1] > 0)) return why = "its pixel scale is not positive", false;
        gt[0] = tie[3] - tie[0] * scale[0];
        gt[1] = scale[0];
        gt[2] = 0;
        gt[3] = tie[4] + tie[1] * scale[1];
        gt[4] = 0;
        gt[5] = -scale[1];
    } else if (hasMatrix && !hasTie && !hasScale) {
        if (matrices != 16) return why = "its transformation matrix is not 4 x 4", false;
        if (matrix[1] != 0 || matrix[4] != 0 || !(matrix[0] > 0) || !(matrix[5] < 0))
            return why = "its transformation matrix is not north-up", false;
        gt[0] = matrix[3];
        gt[1] = matrix[0];
        gt[2] = 0;
        gt[3] = matrix[7];
        gt[4] = 0;
        gt[5] = matrix[5];
    } else {
        return why = "it has no georeference by pixel scale and tie point or by a matrix", false;
    }
    const uint16_t* keys = nullptr;
    uint16_t count = 0;
    if (tagValues(tif, GEO_KEY_DIRECTORY, keys, count)) {
        if (count < 4 || keys[0] != 1 || count < 4 + 4 * static_cast<unsigned>(keys[3]))
            return why = "its GeoKey directory is not as GeoTIFF lays it out", false;
        for (unsigned k = 0; k < keys[3]; ++k) {
            const uint16_t* key = keys + 4 + 4 * k;
            if (key[0] != RASTER_TYPE_KEY) continue;
            if (key[1] != 0 || (key[3] != 1 && key[3] != PIXEL_IS_POINT))
                return why = "its raster type key is neither pixel-is-area nor pixel-is-point", false;
            if (key[3] == PIXEL_IS_POINT) {
                gt[0] -= gt[1] * 0.5;
                gt[3] -= gt[5] * 0.5;
            }
        }
    }
    if (!std::isfinite(gt[0]) || !std::isfinite(gt[3]) || !std::isfinite(gt[1]) || !std::isfinite(gt[5]))
        return why = "its georeference is not finite", false;
    return true;
}

// The keys, their doubles and their text as the file holds them. A vertical system (keys 4096
// to 4099) is left to GDAL, which reads it with the horizontal one and may name the band's unit
// of heights from it.
void declaredSystem(TIFF* tif, DeclaredSystem& d) {
    const uint16_t* keys = nullptr;
    const double* doubles = nullptr;
    uint16_t count = 0, doubleCount = 0;
    if (!tagValues(tif, GEO_KEY_DIRECTORY, keys, count) || count < 4) return;
    d.keys.assign(keys, keys + count);
    for (size_t e = 4; e + 4 <= d.keys.size(); e += 4)
        if (d.keys[e] >= 4096 && d.keys[e] <= 4099) d.readByGdal = true;
    if (tagValues(tif, GEO_DOUBLE_PARAMS, doubles, doubleCount)) d.doubles.assign(doubles, doubles + doubleCount);
    char* text = nullptr;
    if (TIFFGetField(tif, GEO_ASCII_PARAMS, &text) == 1 && text != nullptr) d.ascii = text;
}

// The directories after the image: overviews are fine; a mask, or another image, is declined.
bool onlyOverviewsFollow(TIFF* tif, std::string& why) {
    if (TIFFLastDirectory(tif)) return true;  // the usual tile of a mosaic: nothing to read again
    for (int k = 0; TIFFReadDirectory(tif) == 1; ++k) {
        uint32_t type = 0;
        TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &type);
        if (k == 64 || (type & FILETYPE_MASK) != 0 || (type & FILETYPE_REDUCEDIMAGE) == 0)
            return why = "it holds a mask or more than one image", false;
    }
    return TIFFSetDirectory(tif, 0) == 1 || (why = "its first directory cannot be read again", false);
}

// The open raster, the window's cells, and the cells outside it a block at a time.
struct TiffCells final : CellSource {
    // Read from by cell(), which decodes blocks into its buffers.
    mutable GeoTiff tiff;
    std::unique_ptr<float[]> window;
    mutable BlockCache cache{1, 0};
    int32_t nRows = 0;

    DeclaredSystem declaredSystem() const override { return tiff.system; }

    float cell(int32_t row, int32_t col) const override {
        const int32_t north = nRows - 1 - row;
        const int32_t down = north / tiff.blockRows, across = col / tiff.blockCols;
        const float* block = cache.block(static_cast<uint64_t>(down) * static_cast<uint64_t>(tiff.blocksAcross) + across,
                                         [&](float* out) { return tiff.readBlock(across, down, out); });
        if (block == nullptr)
            fatal("\nFailed to read raster file %s at row %d, column %d: %s\n", tiff.name.c_str(), nRows - row,
                  col + 1, tiff.failure.c_str());
        return block[static_cast<size_t>(north % tiff.blockRows) * static_cast<size_t>(tiff.blockCols) +
                     static_cast<size_t>(col % tiff.blockCols)];
    }
};

// The cells a block cache for the cells outside the window holds at most.
constexpr size_t BLOCK_CACHE_BYTES = 8 << 20;
// A block (a tile, or a strip) larger than this is declined: GDAL reads part of one.
constexpr uint64_t LARGEST_BLOCK_CELLS = 16 << 20;

// The first bytes of a file read at once when it is opened: where writers put the directory and
// the values of its tags, which libtiff reads a few bytes at a time.
constexpr size_t HEAD_BYTES = 16 << 10;

}  // namespace

// The file as libtiff reads it: its head from memory while it is opened (a mosaic opens hundreds
// of files), everything else by pread where libtiff asks; never mapped, so that a file cut
// short under the run is a read error, not SIGBUS.
struct GeoTiff::Source {
    int fd = -1;
    uint64_t size = 0, at = 0;
    std::vector<unsigned char> head;

    ~Source() {
        if (fd >= 0) ::close(fd);
    }

    static tmsize_t read(thandle_t h, void* buffer, tmsize_t n) {
        auto* f = static_cast<Source*>(h);
        auto* out = static_cast<unsigned char*>(buffer);
        size_t done = 0;
        const size_t want = static_cast<size_t>(n);
        if (f->at < f->head.size()) {
            done = std::min(want, static_cast<size_t>(f->head.size() - f->at));
            std::memcpy(out, f->head.data() + f->at, done);
        }
        done += pread_fully(f->fd, out + done, want - done, f->at + done);
        f->at += done;
        return static_cast<tmsize_t>(done);
    }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return 0; }
    static toff_t seek(thandle_t h, toff_t offset, int whence) {
        auto* f = static_cast<Source*>(h);
        f->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->at + offset : f->size + offset;
        return f->at;
    }
    static int close(thandle_t) { return 0; }  // the file is closed with the Source
    static toff_t sizeOf(thandle_t h) { return static_cast<Source*>(h)->size; }
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

GeoTiff::GeoTiff() = default;

GeoTiff::~GeoTiff() {
    if (tif != nullptr) TIFFClose(tif);
}

bool GeoTiff::open(const char* path, std::string& why) {
    static const bool registered = [] {
        g_parentExtender = TIFFSetTagExtender(extendTags);
        return true;
    }();
    (void)registered;
    name = path;
    for (const char* side : {".aux.xml", ".aux", ".msk"})
        if (exists(name + side)) return why = std::string("GDAL reads its ") + side + " file beside it", false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &failure);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(256) << 20);
    file_ = std::make_unique<Source>();
    file_->fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file_->fd < 0 || fstat(file_->fd, &st) != 0) {
        TIFFOpenOptionsFree(options);
        return why = std::string("it cannot be opened: ") + std::strerror(errno), false;
    }
    file_->size = static_cast<uint64_t>(st.st_size);
    std::vector<unsigned char> head(static_cast<size_t>(std::min<uint64_t>(file_->size, HEAD_BYTES)));
    thandle_t handle = file_.get();
    if (Source::read(handle, head.data(), static_cast<tmsize_t>(head.size())) == static_cast<tmsize_t>(head.size()))
        file_->head = std::move(head);  // else libtiff reads it all where it lies, and says what fails
    file_->at = 0;
    // m: not mapped; O: the block offsets read as the blocks are, not all at the start.
    tif = TIFFClientOpenExt(path, "rmO", handle, Source::read, Source::write, Source::seek, Source::close,
                            Source::sizeOf, Source::map, Source::unmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return why = "libtiff cannot open it: " + failure, false;

    uint32_t width = 0, height = 0, subfile = 0;
    uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0xffff, compression = 1, orientation = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (spp != 1) return why = "it holds more than one band", false;
    const Kind kind = kindOf(format, bits);
    if (kind == Kind{}) return why = "its samples are of a type this reader does not take", false;
    if (photometric != PHOTOMETRIC_MINISBLACK) return why = "its samples are not grey levels", false;
    if (subfile != 0 || orientation != ORIENTATION_TOPLEFT) return why = "its first image is not a plain one", false;
    if (!TIFFIsCODECConfigured(compression)) return why = "libtiff cannot decode its compression", false;
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return why = "its size is not one this reader takes", false;
    rows = static_cast<int32_t>(height);
    cols = static_cast<int32_t>(width);
    kind_ = kind;
    type = typeName(kind);
    bytes_ = bits / 8;
    tiled_ = TIFFIsTiled(tif) != 0;
    uint32_t bw = 0, bh = 0;
    if (tiled_) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh);
    } else {
        bw = width;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
        bh = std::min(bh, height);
    }
    if (bw == 0 || bh == 0 || static_cast<uint64_t>(bw) * bh > LARGEST_BLOCK_CELLS || bw > INT32_MAX || bh > INT32_MAX)
        return why = "its blocks are too large to decode whole", false;
    blockCols = static_cast<int32_t>(bw);
    blockRows = static_cast<int32_t>(bh);
    blocksAcross = static_cast<int32_t>((width + bw - 1) / bw);

    if (!georeference(tif, gt, why)) return false;
    if (!squareCells(gt[1], -gt[5])) return why = "its cells are not square", false;

    char* text = nullptr;
    if (TIFFGetField(tif, GDAL_NODATA, &text) == 1 && text != nullptr) {
        if (!wholeNumber(text, unscale.nodata)) return why = "its no-data value is not a number", false;
        unscale.hasNodata = true;
    }
    bool hasScale = false, hasOffset = false;
    if (TIFFGetField(tif, GDAL_METADATA, &text) == 1 && text != nullptr &&
        !metadataScale(text, unscale, hasScale, hasOffset, system.heightUnit))
        return why = "its GDAL metadata is not of the shape GDAL writes", false;
    unscale.scaled = (hasScale && unscale.scale != 1.0) || (hasOffset && unscale.offset != 0.0);
    declaredSystem(tif, system);
    const bool understood = onlyOverviewsFollow(tif, why);
    // The directory is read: what libtiff reads from now on (blocks, their offsets) is read
    // where it lies.
    file_->head.clear();
    file_->head.shrink_to_fit();
    return understood;
}

bool GeoTiff::readBlock(int32_t across, int32_t down, float* out) {
    const size_t cells = static_cast<size_t>(blockRows) * static_cast<size_t>(blockCols);
    raw_.resize(cells * static_cast<size_t>(bytes_));
    tmsize_t got;
    if (tiled_) {
        const uint32_t tile = TIFFComputeTile(tif, static_cast<uint32_t>(across) * static_cast<uint32_t>(blockCols),
                                              static_cast<uint32_t>(down) * static_cast<uint32_t>(blockRows), 0, 0);
        got = TIFFReadEncodedTile(tif, tile, raw_.data(), static_cast<tmsize_t>(raw_.size()));
    } else {
        got = TIFFReadEncodedStrip(tif, static_cast<uint32_t>(down), raw_.data(), static_cast<tmsize_t>(raw_.size()));
    }
    if (got < 0) {
        if (failure.empty()) failure = "libtiff cannot decode a block";
        return false;
    }
    // A last strip shorter than the others leaves its rows past the image unread.
    std::memset(raw_.data() + got, 0, raw_.size() - static_cast<size_t>(got));
    convert(kind_, raw_.data(), cells, unscale, out);
    return true;
}

bool GeoTiff::readRegion(int32_t row, int32_t col, int32_t n, int32_t m, float* out, size_t stride) {
    block_.resize(static_cast<size_t>(blockRows) * static_cast<size_t>(blockCols));
    for (int32_t down = row / blockRows; down <= (row + n - 1) / blockRows; ++down) {
        const int32_t top = std::max(row, down * blockRows), bottom = std::min(row + n, (down + 1) * blockRows);
        for (int32_t across = col / blockCols; across <= (col + m - 1) / blockCols; ++across) {
            if (!readBlock(across, down, block_.data())) return false;
            const int32_t left = std::max(col, across * blockCols), right = std::min(col + m, (across + 1) * blockCols);
            for (int32_t r = top; r < bottom; ++r)
                std::memcpy(out + static_cast<size_t>(r - row) * stride + static_cast<size_t>(left - col),
                            block_.data() + static_cast<size_t>(r - down * blockRows) * static_cast<size_t>(blockCols) +
                                static_cast<size_t>(left - across * blockCols),
                            static_cast<size_t>(right - left) * sizeof(float));
        }
    }
    return true;
}

bool startWindow(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format, const char* note,
                 std::unique_ptr<float[]>& window, int32_t& step) {
    printRasterDescription(format, name, g, note);
    chooseWindow(g, tile);
    printRasterOpening(format);
    const size_t rows = static_cast<size_t>(g.windowRows), cols = static_cast<size_t>(g.windowCols);
    if (rows * cols == 0) {
        printRasterProgress(format, 100);
        return false;
    }
    window.reset(new (std::nothrow) float[rows * cols]);
    g.rows = static_cast<float**>(std::calloc(rows, sizeof(float*)));
    if (!window || g.rows == nullptr) fatal("\nUnable to allocate memory for raster array\n");
    step = g.windowRows / 10;
    if (step == 0) step = g.windowRows * 100;
    return true;
}

bool readGeoTiff(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format, std::string& why) {
    auto cells = std::make_unique<TiffCells>();
    if (!cells->tiff.open(name, why)) return false;
    const GeoTiff& t = cells->tiff;
    g.source = std::move(cells);
    TiffCells* const source = static_cast<TiffCells*>(g.source.get());
    source->cache = BlockCache(static_cast<size_t>(t.blockRows) * static_cast<size_t>(t.blockCols), BLOCK_CACHE_BYTES);
    g.nRows = source->nRows = t.rows;
    g.nCols = t.cols;
    g.cellsize = t.gt[1];
    g.minx = t.gt[0];
    g.miny = t.gt[3] + g.nRows * t.gt[5];
    if (t.unscale.hasNodata) {
        g.hasNODATA = true;
        g.NODATAval = static_cast<float>(t.unscale.nodata);
    }
    int32_t step = 0;
    if (!startWindow(g, name, tile, format, "", source->window, step)) return true;
    const size_t cols = static_cast<size_t>(g.windowCols);
    // Strips of whole blocks, from the north: each block is decoded once.
    const int32_t top = g.nRows - (g.firstRow + g.windowRows);
    for (int32_t at = top; at < top + g.windowRows;) {
        const int32_t n = std::min(t.blockRows - at % t.blockRows, top + g.windowRows - at);
        float* out = source->window.get() + static_cast<size_t>(at - top) * cols;
        if (!source->tiff.readRegion(at, g.firstCol, n, g.windowCols, out, cols))
            fatal("\nFailed to read raster file %s: %s\n", name, t.failure.c_str());
        for (int32_t k = 0; k < n; ++k) {
            const int32_t r = g.windowRows - 1 - (at + k - top);
            g.rows[r] = out + static_cast<size_t>(k) * cols;
            reportRow(g.windowRows, r, step, format);
        }
        at += n;
    }
    return true;
}

const RasterFormat& formatNamed(const char* ext) {
    for (const RasterFormat& format : rasterFormats())
        if (std::strcmp(format.extension, ext) == 0) return format;
    fatal("\nNo raster format takes \"%s\"\n", ext);
}

void readDeclined(Raster& g, const char* name, const TileExtent* tile, const std::string& why) {
    freeRaster(g);
#ifdef SLABSIFT_GDAL
    (void)why;
    readGdalRaster(g, name, tile, formatNamed(""));
#else
    (void)tile;
    fatal("\nRaster file %s is not read: %s (this build has no GDAL to read it otherwise)\n", name, why.c_str());
#endif
}

bool wholeNumber(const std::string& text, double& v) {
    const char* begin = text.c_str();
    char* end = nullptr;
    v = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0';
}

void readTiffRaster(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format) {
    std::string why = "it is under a GDAL virtual path";
    if (!underGdalPath(name)) {
        requireRegularFile(name);
        struct stat st {};
        if (stat(name, &st) != 0) fatal("Failed to open file %s for reading\n", name);
        if (readGeoTiff(g, name, tile, format, why)) return;
    }
    readDeclined(g, name, tile, why);
}
