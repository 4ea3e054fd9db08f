// VRT mosaics of GeoTIFFs as gdalbuildvrt writes them, read through the GeoTIFF reader: one
// band, north-up square cells, and sources (simple, or complex with a no-data value and nothing
// else) that each copy whole cells of a GeoTIFF's band 1, of the band's own type, to the same
// number of cells of the mosaic. Any other VRT (resampling, scaling, look-up tables, masks,
// warped or derived datasets, sources of another format) is declined for GDAL to read. The
// file is read by a small XML reader that knows only that shape: an element it does not know
// is a reason to decline.
#include "geotiff.h"

#include "Quorvex_LiDAR.h"
#include "console.h"
#include "block_cache.h"
#include "window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The XML, as a tree of elements
// ---------------------------------------------------------------------------------------------

struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<Element> children;

    const std::string* attribute(const char* key) const {
        for (const auto& [k, v] : attributes)
            if (k == key) return &v;
        return nullptr;
    }
};

// The text with the five entities of XML replaced; false for any other reference.
bool unescape(std::string_view in, std::string& out) {
    static const std::pair<const char*, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    out.clear();
    for (size_t k = 0; k < in.size();) {
        if (in[k] != '&') {
            out += in[k++];
            continue;
        }
        bool known = false;
        for (const auto& [entity, c] : entities)
            if (in.substr(k, std::strlen(entity)) == entity) {
                out += c;
                k += std::strlen(entity);
                known = true;
                break;
            }
        if (!known) return false;
    }
    return true;
}

struct XmlReader {
    std::string_view s;
    size_t at = 0;

    void blanks() {
        while (at < s.size() && std::strchr(" \t\r\n", s[at]) != nullptr) ++at;
    }
    // Skips the declaration and comments before an element.
    bool skipProlog() {
        for (;;) {
            blanks();
            if (s.substr(at, 2) == "<?") at = s.find("?>", at);
            else if (s.substr(at, 4) == "<!--") at = s.find("-->", at);
            else return at < s.size();
            if (at == std::string_view::npos) return false;
            at += s[at] == '?' ? 2 : 3;
        }
    }
    bool name(std::string& out) {
        const size_t from = at;
        while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_' || s[at] == ':'))
            ++at;
        out = s.substr(from, at - from);
        return !out.empty();
    }
    // One element and everything in it; depth bounds the nesting.
    bool element(Element& e, int depth) {
        if (depth > 16 || !skipProlog() || s[at] != '<') return false;
        ++at;
        if (!name(e.name)) return false;
        for (;;) {
            blanks();
            if (at >= s.size()) return false;
            if (s.substr(at, 2) == "/>") return at += 2, true;
            if (s[at] == '>') break;
            std::string key, value;
            if (!name(key)) return false;
            blanks();
            if (at + 1 >= s.size() || s[at] != '=') return false;
            ++at;
            blanks();
            const char quote = s[at];
            if (quote != '"' && quote != '\'') return false;
            const size_t end = s.find(quote, at + 1);
            if (end == std::string_view::npos || !unescape(s.substr(at + 1, end - at - 1), value)) return false;
            at = end + 1;
            e.attributes.emplace_back(std::move(key), std::move(value));
        }
        ++at;
        for (;;) {
            const size_t lt = s.find('<', at);
            if (lt == std::string_view::npos) return false;
            std::string text;
            if (!unescape(s.substr(at, lt - at), text)) return false;
            e.text += text;
            at = lt;
            if (s.substr(at, 4) == "<!--") {
                at = s.find("-->", at);
                if (at == std::string_view::npos) return false;
                at += 3;
                continue;
            }
            if (s.substr(at, 2) == "</") {
                at += 2;
                std::string closing;
                if (!name(closing) || closing != e.name) return false;
                blanks();
                if (at >= s.size() || s[at] != '>') return false;
                ++at;
                return true;
            }
            e.children.emplace_back();
            if (!element(e.children.back(), depth + 1)) return false;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// The mosaic
// ---------------------------------------------------------------------------------------------

bool wholeOf(const std::string* text, int32_t& v) {
    double d = 0;
    if (text == nullptr || !wholeNumber(*text, d) || d != std::floor(d) || d < 0 || d > INT32_MAX) return false;
    v = static_cast<int32_t>(d);
    return true;
}

// One source: its file, the cells it copies (from row srcRow, column srcCol of its band) and
// where they go (rows [row, row + rows) from the mosaic's north, columns [col, col + cols)).
struct Source {
    std::string path;
    int32_t srcRow = 0, srcCol = 0, row = 0, col = 0, rows = 0, cols = 0;
    // A complex source's no-data value: its cells of that value leave the mosaic's as they were.
    bool transparent = false;
    float nodata = 0;
    std::unique_ptr<GeoTiff> tiff;

    bool covers(int32_t r, int32_t c) const { return r >= row && r < row + rows && c >= col && c < col + cols; }
    bool seeThrough(float v) const { return transparent && (v == nodata || (nodata != nodata && v != v)); }
};

// The sources over a square of the mosaic, in the mosaic's order: a cell asks only those.
constexpr int32_t BUCKET_CELLS = 1024;
constexpr size_t BLOCK_CACHE_BYTES = 8 << 20;
// A mosaic of more sources is GDAL's: each source stays open, a file handle each.
constexpr size_t MOST_SOURCES = 512;

struct MosaicCells final : CellSource {
    std::string name;
    std::vector<Source> sources;
    float fill = 0;  // a cell no source covers
    int32_t nRows = 0, nCols = 0, bucketsAcross = 0;
    std::vector<std::vector<uint32_t>> buckets;
    mutable BlockCache cache{1, 0};
    std::unique_ptr<float[]> window;
    // The mosaic's own system, its SRS element's text (empty when it has none).
    std::string srs;
    bool hasSrs = false;

    // A WKT as gdalbuildvrt writes it is the mosaic's declaration; any other text (a user's
    // "EPSG:32610", say) is left to GDAL to read.
    DeclaredSystem declaredSystem() const override {
        DeclaredSystem d;
        const size_t start = srs.find_first_not_of(" \t\r\n");
        const std::string text = start == std::string::npos ? std::string() : srs.substr(start);
        bool wkt = false;
        for (const char* keyword : {"PROJCS[", "GEOGCS[", "COMPD_CS[", "PROJCRS[", "GEOGCRS[", "COMPOUNDCRS["})
            wkt |= text.rfind(keyword, 0) == 0;
        if (wkt) d.wkt = text;
        else d.readByGdal = hasSrs;
        return d;
    }

    void index() {
        bucketsAcross = (nCols + BUCKET_CELLS - 1) / BUCKET_CELLS;
        const int32_t down = (nRows + BUCKET_CELLS - 1) / BUCKET_CELLS;
        buckets.assign(static_cast<size_t>(bucketsAcross) * static_cast<size_t>(down), {});
        for (uint32_t k = 0; k < sources.size(); ++k) {
            const Source& s = sources[k];
            for (int32_t by = s.row / BUCKET_CELLS; by <= (s.row + s.rows - 1) / BUCKET_CELLS; ++by)
                for (int32_t bx = s.col / BUCKET_CELLS; bx <= (s.col + s.cols - 1) / BUCKET_CELLS; ++bx)
                    buckets[static_cast<size_t>(by) * static_cast<size_t>(bucketsAcross) + bx].push_back(k);
        }
    }

    // The cell at row north from the north, column col of source k's band.
    float sourceCell(uint32_t k, int32_t north, int32_t col) const {
        GeoTiff& t = *sources[k].tiff;
        const int32_t down = north / t.blockRows, across = col / t.blockCols;
        const uint64_t key = (static_cast<uint64_t>(k) << 40) |
                             (static_cast<uint64_t>(down) * static_cast<uint64_t>(t.blocksAcross) + across);
        const float* block = cache.block(key, [&](float* out) { return t.readBlock(across, down, out); });
        if (block == nullptr)
            fatal("\nFailed to read raster file %s (in %s) at row %d, column %d: %s\n", t.name.c_str(), name.c_str(),
                  north + 1, col + 1, t.failure.c_str());
        return block[static_cast<size_t>(north % t.blockRows) * static_cast<size_t>(t.blockCols) +
                     static_cast<size_t>(col % t.blockCols)];
    }

    float cell(int32_t row, int32_t col) const override {
        const int32_t north = nRows - 1 - row;
        const auto& list = buckets[static_cast<size_t>(north / BUCKET_CELLS) * static_cast<size_t>(bucketsAcross) +
                                   static_cast<size_t>(col / BUCKET_CELLS)];
        for (size_t k = list.size(); k-- > 0;) {
            const Source& s = sources[list[k]];
            if (!s.covers(north, col)) continue;
            const float v = sourceCell(list[k], north - s.row + s.srcRow, col - s.col + s.srcCol);
            if (!s.seeThrough(v)) return v;
        }
        return fill;
    }

    // The window's cells: rows [row, row + n) from the north, columns [col, col + m), each
    // source over them in turn.
    void readWindow(int32_t row, int32_t col, int32_t n, int32_t m) {
        const size_t stride = static_cast<size_t>(m);
        std::fill(window.get(), window.get() + static_cast<size_t>(n) * stride, fill);
        std::vector<float> part;
        for (const Source& s : sources) {
            const int32_t top = std::max(row, s.row), bottom = std::min(row + n, s.row + s.rows);
            const int32_t left = std::max(col, s.col), right = std::min(col + m, s.col + s.cols);
            if (top >= bottom || left >= right) continue;
            const size_t width = static_cast<size_t>(right - left);
            part.resize(static_cast<size_t>(bottom - top) * width);
            if (!s.tiff->readRegion(top - s.row + s.srcRow, left - s.col + s.srcCol, bottom - top, right - left,
                                    part.data(), width))
                fatal("\nFailed to read raster file %s (in %s): %s\n", s.tiff->name.c_str(), name.c_str(),
                      s.tiff->failure.c_str());
            for (int32_t r = top; r < bottom; ++r) {
                float* to = window.get() + static_cast<size_t>(r - row) * stride + static_cast<size_t>(left - col);
                const float* from = part.data() + static_cast<size_t>(r - top) * width;
                for (size_t c = 0; c < width; ++c)
                    if (!s.seeThrough(from[c])) to[c] = from[c];
            }
        }
    }
};

const Element* onlyChild(const Element& e, const char* name) {
    const Element* found = nullptr;
    for (const Element& c : e.children)
        if (c.name == name) {
            if (found != nullptr) return nullptr;
            found = &c;
        }
    return found;
}

bool rectOf(const Element* e, int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
    return e != nullptr && e->children.empty() && wholeOf(e->attribute("xOff"), x) &&
           wholeOf(e->attribute("yOff"), y) && wholeOf(e->attribute("xSize"), w) && wholeOf(e->attribute("ySize"), h) &&
           w > 0 && h > 0;
}

std::string folderOf(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash == nullptr ? std::string() : std::string(name, static_cast<size_t>(slash - name + 1));
}

// A source element: false, with why, for anything but a whole-cell copy of a GeoTIFF band 1 of
// the band's type within the mosaic.
bool sourceOf(const Element& e, const char* vrtName, const char* type, const MosaicCells& m, Source& s,
               std::string& why) {
    why = "a source is not a whole-cell copy of a GeoTIFF's band 1";
    const bool complex = e.name == "ComplexSource";
    if (!e.attributes.empty()) return false;
    const Element* file = onlyChild(e, "SourceFilename");
    const Element* band = onlyChild(e, "SourceBand");
    int32_t sx, sy, sw, sh, dx, dy, dw, dh, one;
    if (file == nullptr || band == nullptr || !wholeOf(&band->text, one) || one != 1 ||
        !rectOf(onlyChild(e, "SrcRect"), sx, sy, sw, sh) || !rectOf(onlyChild(e, "DstRect"), dx, dy, dw, dh) ||
        sw != dw || sh != dh || static_cast<int64_t>(dx) + dw > m.nCols || static_cast<int64_t>(dy) + dh > m.nRows)
        return false;
    for (const Element& c : e.children)
        if (c.name != "SourceFilename" && c.name != "SourceBand" && c.name != "SourceProperties" &&
            c.name != "SrcRect" && c.name != "DstRect" && !(complex && c.name == "NODATA"))
            return false;
    for (const auto& [key, value] : file->attributes)
        if (!(key == "relativeToVRT" && (value == "0" || value == "1")) && !(key == "shared" && value == "0"))
            return false;
    const std::string* relative = file->attribute("relativeToVRT");
    s.path = (relative != nullptr && *relative == "1" ? folderOf(vrtName) : std::string()) + file->text;
    if (underGdalPath(s.path.c_str())) return false;
    if (const Element* nodata = onlyChild(e, "NODATA")) {
        double v = 0;
        if (!wholeNumber(nodata->text, v)) return false;
        s.transparent = true;
        s.nodata = static_cast<float>(v);
        if (static_cast<double>(s.nodata) != v && v == v) return false;
    }
    s.tiff = std::make_unique<GeoTiff>();
    std::string tiffWhy;
    if (!s.tiff->open(s.path.c_str(), tiffWhy)) return why = "its source " + s.path + " is not read directly: " + tiffWhy, false;
    if (std::strcmp(s.tiff->type, type) != 0) return why = "a source's type is not the band's", false;
    // Compared with a no-data value, a sample wider than a float's 24 bits is compared as GDAL
    // compares it, in its own type: left to GDAL.
    if (s.transparent && (std::strcmp(type, "Float64") == 0 || std::strcmp(type, "Int32") == 0 ||
                          std::strcmp(type, "UInt32") == 0))
        return why = "a source's no-data value is compared in a type wider than a float", false;
    if (static_cast<int64_t>(sx) + sw > s.tiff->cols || static_cast<int64_t>(sy) + sh > s.tiff->rows) return false;
    // The mosaic copies the stored values: the source's own no-data and scale do not apply.
    s.tiff->unscale = Unscale{};
    s.srcRow = sy;
    s.srcCol = sx;
    s.row = dy;
    s.col = dx;
    s.rows = dh;
    s.cols = dw;
    return true;
}

bool mosaicOf(const Element& root, const char* name, MosaicCells& m, Raster& g, double gt[6], std::string& why) {
    why = "it is not a mosaic of whole cells as gdalbuildvrt writes it";
    if (root.name != "VRTDataset") return false;
    for (const auto& [key, value] : root.attributes)
        if (key != "rasterXSize" && key != "rasterYSize") return false;
    if (!wholeOf(root.attribute("rasterXSize"), m.nCols) || !wholeOf(root.attribute("rasterYSize"), m.nRows) ||
        m.nCols == 0 || m.nRows == 0)
        return false;
    const Element* band = nullptr;
    const Element* transform = nullptr;
    for (const Element& c : root.children) {
        if (c.name == "VRTRasterBand" && band == nullptr) band = &c;
        else if (c.name == "GeoTransform" && transform == nullptr) transform = &c;
        else if (c.name == "SRS" && !m.hasSrs) {
            m.srs = c.text;
            m.hasSrs = true;
        } else if (c.name != "OverviewList" && c.name != "Metadata") {
            return false;
        }
    }
    if (band == nullptr || transform == nullptr) return false;
    // Six numbers, separated by commas.
    std::string text = transform->text;
    std::replace(text.begin(), text.end(), ',', ' ');
    char* at = text.data();
    for (int k = 0; k < 6; ++k) {
        char* end = nullptr;
        gt[k] = std::strtod(at, &end);
        if (end == at) return false;
        at = end;
    }
    if (gt[2] != 0 || gt[4] != 0 || !(gt[1] > 0) || !(gt[5] < 0) || !squareCells(gt[1], -gt[5]) || !std::isfinite(gt[0]) ||
        !std::isfinite(gt[3]))
        return why = "its geotransform is not north-up with square cells", false;
    const std::string* type = band->attribute("dataType");
    const std::string* number = band->attribute("band");
    if (type == nullptr || number == nullptr || *number != "1") return false;
    for (const auto& [key, value] : band->attributes)
        if (key != "dataType" && key != "band") return false;
    for (const Element& c : band->children) {
        if (c.name == "NoDataValue") {
            double v = 0;
            if (!wholeNumber(c.text, v)) return false;
            g.hasNODATA = true;
            g.NODATAval = static_cast<float>(v);
            m.fill = g.NODATAval;
        } else if (c.name == "ColorInterp") {
            if (c.text != "Gray" && c.text != "Undefined") return false;
        } else if (c.name == "SimpleSource" || c.name == "ComplexSource") {
            if (m.sources.size() == MOST_SOURCES) return why = "it has more sources than are kept open", false;
            m.sources.emplace_back();
            if (!sourceOf(c, name, type->c_str(), m, m.sources.back(), why)) return false;
        } else {
            return false;
        }
    }
    return !m.sources.empty();
}

}  // namespace

bool readVrtMosaic(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format,
                   std::string& why) {
    struct stat st {};
    if (stat((std::string(name) + ".aux.xml").c_str(), &st) == 0)
        return why = "GDAL reads its .aux.xml file beside it", false;
    std::string xml;
    {
        File f(std::fopen(name, "rb"));
        if (!f) fatal("Failed to open file %s for reading\n", name);
        char chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;) {
            xml.append(chunk, n);
            if (xml.size() > (64u << 20)) return why = "it is larger than a mosaic's description", false;
        }
    }
    Element root;
    XmlReader reader{xml};
    if (!reader.element(root, 0)) return why = "its XML is not read here", false;
    auto cells = std::make_unique<MosaicCells>();
    cells->name = name;
    Raster described;
    double gt[6];
    if (!mosaicOf(root, name, *cells, described, gt, why)) return false;
    size_t largest = 0;
    for (const Source& s : cells->sources)
        largest = std::max(largest, static_cast<size_t>(s.tiff->blockRows) * static_cast<size_t>(s.tiff->blockCols));
    cells->cache = BlockCache(largest, BLOCK_CACHE_BYTES);
    cells->index();

    g.nRows = cells->nRows;
    g.nCols = cells->nCols;
    g.cellsize = gt[1];
    g.minx = gt[0];
    g.miny = gt[3] + g.nRows * gt[5];
    g.hasNODATA = described.hasNODATA;
    g.NODATAval = described.NODATAval;
    MosaicCells* const m = cells.get();
    g.source = std::move(cells);
    int32_t step = 0;
    if (!startWindow(g, name, tile, format, " (VRT mosaic)", m->window, step)) return true;
    const size_t cols = static_cast<size_t>(g.windowCols);
    m->readWindow(g.nRows - (g.firstRow + g.windowRows), g.firstCol, g.windowRows, g.windowCols);
    for (int32_t r = g.windowRows - 1; r >= 0; --r) {
        g.rows[r] = m->window.get() + static_cast<size_t>(g.windowRows - 1 - r) * cols;
        reportRow(g.windowRows, r, step, format);
    }
    return true;
}

void readVrtRaster(Raster& g, const char* name, const TileExtent* tile, const RasterFormat& format) {
    std::string why = "it is under a GDAL virtual path";
    if (!underGdalPath(name)) {
        requireRegularFile(name);
        if (readVrtMosaic(g, name, tile, format, why)) return;
    }
    readDeclined(g, name, tile, why);
}
