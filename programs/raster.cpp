// The raster grid, the table of its formats, and their readers: the ESRI ASCII grid and the
// binary float grid with its ".hdr" header, in the classic six-pair form or in the keyword form
// GDAL's EHdr driver writes.
#include "raster.h"

#include "Quorvex_LiDAR.h"
#include "ascii_cells.h"
#include "console.h"
#ifdef SLABSIFT_TIFF
#include "raster/geotiff.h"
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool same_word(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// How much of a token a message shows (printed with "%.*s"): enough to recognise it, and a
// cell of a million characters does not make a message of a million.
int shown(std::string_view token) { return static_cast<int>(std::min<size_t>(token.size(), 40)); }

[[noreturn]] void header_ends(const char* file) { fatal("\nRaster file %s ends before its header is complete\n", file); }

double header_number(std::string_view token, const char* label, const char* file) {
    double v = 0.0;
    if (!parse_number(token, v) || !std::isfinite(v))
        fatal("\nRaster file %s: %s value (%.*s) is not a number\n", file, label, shown(token), token.data());
    return v;
}

int32_t header_count(std::string_view token, const char* label, const char* file) {
    const double v = header_number(token, label, file);
    if (v < 0 || v > std::numeric_limits<int32_t>::max() || v != std::floor(v))
        fatal("\nRaster file %s: %s (%.*s) should be a whole number from 0 to 2147483647\n", file, label,
              shown(token), token.data());
    return static_cast<int32_t>(v);
}

double header_cellsize(std::string_view token, const char* label, const char* file) {
    const double v = header_number(token, label, file);
    if (!(v > 0)) fatal("\nRaster file %s: cell size (%.*s) should be a positive number\n", file, shown(token), token.data());
    return v;
}

float header_nodata(std::string_view token, const char* file) {
    float v = 0.0f;
    if (!parse_number(token, v))
        fatal("\nRaster file %s: NODATA_value value (%.*s) is not a number\n", file, shown(token), token.data());
    return v;
}

// ---------------------------------------------------------------------------------------------
// Corners worked out exactly
// ---------------------------------------------------------------------------------------------

// A header that gives a cell's centre, not the grid's corner, says the corner only through a
// sum: the centre less half a cell, or for GDAL's ULYMAP the upper-left centre plus half a cell
// less the rows. Summed in doubles, each step rounds, and the corner can come out one unit in
// the last place away from the corner that the same grid's ASCII form states (3850969 +
// 0.0000000005): every point on a row's south edge then takes the row below. The sum is
// therefore taken of the decimal texts exactly and rounded once, so that wherever the texts
// say the same corner, both forms give the same double.

// A number's exact value: (negative ? -1 : 1) x digits x 10^exponent, digits without leading
// zeros and empty for zero.
struct Decimal {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
};

// The value of a text that header_number has taken. A plain decimal is taken digit for digit;
// a number too small for a double (its double is 0) counts as 0, as its double does, which
// keeps every sum short; a hexadecimal number is taken as its double, which it is exactly
// unless it has more bits than a double holds.
Decimal decimal_of(std::string_view text) {
    Decimal d;
    double value = 0.0;
    parse_number(text, value);
    if (value == 0.0) return d;
    size_t at = 0;
    d.negative = text[0] == '-';
    if (text[0] == '-' || text[0] == '+') ++at;
    std::string digits;
    long long exponent = 0;
    bool point = false, any = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits += c;
            any = true;
            if (point) --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any || (at < text.size() && (text[at] | 0x20) != 'e')) {
        // Not a plain decimal: every double is a decimal of at most 767 significant digits.
        char exact[800];
        std::snprintf(exact, sizeof exact, "%.770e", value);
        return decimal_of(exact);
    }
    if (at < text.size()) {
        ++at;
        const bool down = text[at] == '-';
        if (text[at] == '-' || text[at] == '+') ++at;
        long long written = 0;
        // A finite, non-zero value keeps a long exponent in check through its digits: past
        // 10^15 only a text of that many digits could bring it back.
        for (; at < text.size(); ++at) written = std::min(written * 10 + (text[at] - '0'), 1000000000000000ll);
        exponent += down ? -written : written;
    }
    const size_t first = digits.find_first_not_of('0');
    const size_t last = digits.find_last_not_of('0');
    d.digits = digits.substr(first, last - first + 1);
    d.exponent = exponent + static_cast<long long>(digits.size() - 1 - last);
    return d;
}

// The magnitude's digits times factor.
std::string times(const std::string& digits, unsigned long long factor) {
    std::string out;
    unsigned long long carry = 0;
    for (size_t k = digits.size(); k-- > 0;) {
        carry += static_cast<unsigned long long>(digits[k] - '0') * factor;
        out += static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    for (; carry != 0; carry /= 10) out += static_cast<char>('0' + carry % 10);
    std::reverse(out.begin(), out.end());
    const size_t first = out.find_first_not_of('0');
    return first == std::string::npos ? std::string() : out.substr(first);
}

// a + b, exactly.
Decimal exact_sum(Decimal a, Decimal b) {
    if (a.digits.empty()) return b;
    if (b.digits.empty()) return a;
    const long long exponent = std::min(a.exponent, b.exponent);
    a.digits.append(static_cast<size_t>(a.exponent - exponent), '0');
    b.digits.append(static_cast<size_t>(b.exponent - exponent), '0');
    const size_t width = std::max(a.digits.size(), b.digits.size());
    a.digits.insert(0, width - a.digits.size(), '0');
    b.digits.insert(0, width - b.digits.size(), '0');
    // The larger magnitude first: the result takes its sign.
    if (a.digits < b.digits) std::swap(a, b);
    const int sign = a.negative == b.negative ? 1 : -1;
    std::string out(width + 1, '0');
    int carry = 0;
    for (size_t k = width; k-- > 0;) {
        int v = (a.digits[k] - '0') + sign * (b.digits[k] - '0') + carry;
        carry = v < 0 ? -1 : v / 10;
        v -= 10 * carry;
        out[k + 1] = static_cast<char>('0' + v);
    }
    out[0] = static_cast<char>('0' + carry);
    Decimal d;
    const size_t first = out.find_first_not_of('0');
    if (first == std::string::npos) return d;
    const size_t last = out.find_last_not_of('0');
    d.negative = a.negative;
    d.digits = out.substr(first, last - first + 1);
    d.exponent = exponent + static_cast<long long>(out.size() - 1 - last);
    return d;
}

// value + halfCells x cell / 2, from the two numbers' texts, exactly, then rounded to the nearest
// double. halfCells is -1 for a corner from the centre of its cell.
double shifted_by_half_cells(std::string_view value, std::string_view cell, long long halfCells) {
    Decimal shift = decimal_of(cell);
    // x / 2 = x x 5 / 10
    shift.digits = times(shift.digits, static_cast<unsigned long long>(halfCells < 0 ? -halfCells : halfCells) * 5);
    shift.exponent -= 1;
    shift.negative = shift.negative != (halfCells < 0);
    const Decimal corner = exact_sum(decimal_of(value), shift);
    if (corner.digits.empty()) return 0.0;
    const std::string text = (corner.negative ? "-" : "") + corner.digits + "e" + std::to_string(corner.exponent);
    return std::strtod(text.c_str(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------------------------

[[noreturn]] void refuse_keyword(const char* header, const char* keyword, std::string_view value, const char* why) {
    fatal("\nRaster header %s: %s %.*s is not supported (%s)\n", header, keyword,
          shown(value), value.data(), why);
}

bool big_endian_from(std::string_view value, const char* header) {
    if (same_word(value, "MSBFIRST") || same_word(value, "M")) return true;
    if (same_word(value, "LSBFIRST") || same_word(value, "L") || same_word(value, "I")) return false;
    fatal("\nRaster header %s: byte order %.*s is neither MSBFIRST nor LSBFIRST\n", header,
          shown(value), value.data());
}

// What the pairs of an ASCII grid's header or of a classic ".hdr" give. The first six fields
// are also the places of the usual order (ncols, nrows, xllcorner, yllcorner, cellsize,
// NODATA_value): a pair whose keyword the format knows gives its own field wherever it
// stands, and a pair with any other keyword (misspelt, translated) gives the field of its
// place, so that such headers in the usual order load as they always have.
enum Field { NCOLS, NROWS, XLL, YLL, CELLSIZE, NODATA, DX, DY, BYTEORDER, FIELDS };
constexpr int PLACES = 6;
constexpr const char* FIELD_NAMES[FIELDS] = {"number of columns", "number of rows", "corner's x", "corner's y",
                                             "cell size", "no-data value", "cell size", "cell size", "byte order"};

struct Keyword {
    const char* word;
    Field field;
    bool centre;  // xllcenter and yllcenter give the centre of the corner cell
};
constexpr Keyword KEYWORDS[] = {
    {"ncols", NCOLS, false},    {"nrows", NROWS, false},      {"xllcorner", XLL, false},
    {"xllcenter", XLL, true},   {"yllcorner", YLL, false},    {"yllcenter", YLL, true},
    {"cellsize", CELLSIZE, false}, {"dx", DX, false},         {"dy", DY, false},
    {"NODATA_value", NODATA, false}, {"nodata", NODATA, false}, {"byteorder", BYTEORDER, false},
};

struct HeaderPairs {
    std::string value[FIELDS];
    bool given[FIELDS] = {};
    bool centre[2] = {};  // of XLL and YLL
    int pairs = 0;
    int place = 0;  // of the next pair
};

// Whether the header says enough to lay the grid out: counts, corner and cell size.
bool described(const HeaderPairs& h) {
    return h.given[NCOLS] && h.given[NROWS] && h.given[XLL] && h.given[YLL] &&
           (h.given[CELLSIZE] || (h.given[DX] && h.given[DY]));
}

// Takes the pair that starts with keyword, reading its value with next. A classic header
// knows byteorder, and reads nothing of a pair with another keyword past the six places.
template <class Next>
void take_pair(HeaderPairs& h, std::string_view keyword, Next next, const char* file, bool classic) {
    const Keyword* known = nullptr;
    for (const Keyword& k : KEYWORDS)
        if ((classic || k.field != BYTEORDER) && same_word(keyword, k.word)) known = &k;
    std::string_view value;
    if (known == nullptr && h.place >= PLACES) {
        ++h.pairs;
        ++h.place;
        next(value);
        return;
    }
    const Field field = known != nullptr ? known->field : static_cast<Field>(h.place);
    if (h.given[field] || (field == CELLSIZE && (h.given[DX] || h.given[DY])) ||
        ((field == DX || field == DY) && h.given[CELLSIZE])) {
        if (known != nullptr)
            fatal("\nRaster file %s: keyword %.*s gives the %s a second time\n", file, shown(keyword),
                  keyword.data(), FIELD_NAMES[field]);
        fatal("\nRaster file %s: keyword %.*s stands in the place of the %s, which is given already\n", file,
              shown(keyword), keyword.data(), FIELD_NAMES[field]);
    }
    if (!next(value)) header_ends(file);
    h.value[field] = value;
    h.given[field] = true;
    if (known != nullptr && known->centre) h.centre[field == XLL ? 0 : 1] = true;
    ++h.pairs;
    // dx and dy stand together in the cell size's place.
    if (!((field == DX && h.given[DY]) || (field == DY && h.given[DX]))) ++h.place;
}

// The grid's description from its header's pairs; the values are checked in the usual order.
void describe_from(Raster& g, const HeaderPairs& h, const char* file) {
    if (h.given[DX] != h.given[DY])
        fatal("\nRaster file %s: %s is given without %s\n", file, h.given[DX] ? "dx" : "dy", h.given[DX] ? "dy" : "dx");
    if (!described(h)) header_ends(file);
    g.nCols = header_count(h.value[NCOLS], "ncols", file);
    g.nRows = header_count(h.value[NROWS], "nrows", file);
    g.minx = header_number(h.value[XLL], "xllcorner", file);
    g.miny = header_number(h.value[YLL], "yllcorner", file);
    if (h.given[CELLSIZE]) {
        g.cellsize = header_cellsize(h.value[CELLSIZE], "cellsize", file);
    } else {
        g.cellsize = header_cellsize(h.value[DX], "dx", file);
        if (header_cellsize(h.value[DY], "dy", file) != g.cellsize)
            refuse_keyword(file, "dy", h.value[DY], "cells must be square: dx and dy must be equal");
    }
    const std::string& cell = h.value[h.given[CELLSIZE] ? CELLSIZE : DX];
    if (h.centre[0]) g.minx = shifted_by_half_cells(h.value[XLL], cell, -1);
    if (h.centre[1]) g.miny = shifted_by_half_cells(h.value[YLL], cell, -1);
    if (h.given[NODATA]) {
        g.NODATAval = header_nodata(h.value[NODATA], file);
        g.hasNODATA = true;
    }
}

// The classic header: its pairs by name or by place, as above. Returns whether the grid is
// big-endian.
bool read_classic_header(Raster& g, const std::vector<std::string>& t, const char* header) {
    size_t at = 0;
    auto next = [&](std::string_view& token) {
        if (at >= t.size()) return false;
        token = t[at++];
        return true;
    };
    HeaderPairs h;
    for (std::string_view keyword; next(keyword);) take_pair(h, keyword, next, header, true);
    describe_from(g, h, header);
    return h.given[BYTEORDER] && big_endian_from(h.value[BYTEORDER], header);
}

// GDAL's EHdr header: keyword and value pairs in any order and case. ULXMAP and ULYMAP are the
// centre of the upper-left cell.
bool read_ehdr_header(Raster& g, const std::vector<std::string>& t, const char* header) {
    // Once one value is missing the pairs no longer line up, so no keyword can be named.
    if (t.size() % 2 != 0) fatal("\nRaster header %s: a keyword lacks its value\n", header);
    auto find = [&](const char* keyword) -> const std::string* {
        for (size_t at = 0; at + 1 < t.size(); at += 2)
            if (same_word(t[at], keyword)) return &t[at + 1];
        return nullptr;
    };
    auto need = [&](const char* keyword) -> const std::string& {
        const std::string* v = find(keyword);
        if (v == nullptr) fatal("\nRaster header %s lacks the keyword %s\n", header, keyword);
        return *v;
    };
    g.nRows = header_count(need("NROWS"), "NROWS", header);
    g.nCols = header_count(need("NCOLS"), "NCOLS", header);
    const double xdim = header_cellsize(need("XDIM"), "cellsize", header);
    const double ydim = header_cellsize(need("YDIM"), "cellsize", header);
    if (xdim != ydim) refuse_keyword(header, "YDIM", need("YDIM"), "cells must be square: XDIM and YDIM must be equal");
    g.cellsize = xdim;
    // ULXMAP and ULYMAP are the upper-left cell's centre: the corner lies half a cell west of
    // it and the rows less half a cell south.
    header_number(need("ULXMAP"), "ULXMAP", header);
    header_number(need("ULYMAP"), "ULYMAP", header);
    g.minx = shifted_by_half_cells(need("ULXMAP"), need("XDIM"), -1);
    g.miny = shifted_by_half_cells(need("ULYMAP"), need("YDIM"), 1 - 2 * static_cast<long long>(g.nRows));

    if (const std::string* v = find("NBANDS"); v && header_number(*v, "NBANDS", header) != 1)
        refuse_keyword(header, "NBANDS", *v, "one band only");
    if (const std::string* v = find("NBITS"); v && header_number(*v, "NBITS", header) != 32)
        refuse_keyword(header, "NBITS", *v, "32-bit cells only");
    if (const std::string* v = find("PIXELTYPE"); v && !same_word(*v, "FLOAT"))
        refuse_keyword(header, "PIXELTYPE", *v, "FLOAT cells only");
    if (const std::string* v = find("SKIPBYTES"); v && header_number(*v, "SKIPBYTES", header) != 0)
        refuse_keyword(header, "SKIPBYTES", *v, "the grid must start at its first byte");
    for (const char* rowBytes : {"BANDROWBYTES", "TOTALROWBYTES"})
        if (const std::string* v = find(rowBytes); v && header_number(*v, rowBytes, header) != 4.0 * g.nCols)
            refuse_keyword(header, rowBytes, *v, "a row must be its columns x 4 bytes");
    if (const std::string* v = find("NODATA")) {
        g.NODATAval = header_nodata(*v, header);
        g.hasNODATA = true;
    }
    const std::string* order = find("BYTEORDER");
    return order != nullptr && big_endian_from(*order, header);
}

// Any token counts, not only those at keyword positions, so that a value missing earlier in
// the header still leads to the keyword form and its own message.
bool is_ehdr(const std::vector<std::string>& t) {
    for (const std::string& token : t)
        for (const char* keyword : {"ULXMAP", "ULYMAP", "XDIM", "YDIM"})
            if (same_word(token, keyword)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------------------------

// Rows report at every step-th row. A grid too small for a whole step has only its last row
// (row 0) report.
int32_t progress_step(const Raster& g, int32_t divisor) {
    const int32_t step = g.nRows / divisor;
    return step != 0 ? step : g.nRows * 100;
}

// Row r is read when rows nRows - 1 down to r are: the figure is their share of the rows,
// rounded down, so that it reaches 100 with the last row and no sooner.

// A grid of rows without columns keeps no rows, yet reports as any grid of its row count does.
void report_rows_without_cells(const Raster& g, int32_t step, RasterForm form) {
    if (g.nRows == 0) return;
    for (int32_t r = (g.nRows - 1) / step * step; r >= 0; r -= step) reportRow(g.nRows, r, step, form);
}

// Rows are separate allocations; calloc leaves the rows not yet allocated null, so that
// freeRaster can run after a failure part way.
void allocate_rows(Raster& g) {
    g.rows = static_cast<float**>(std::calloc(g.nRows > 0 ? g.nRows : 1, sizeof(float*)));
    if (g.rows == nullptr) fatal("\nUnable to allocate memory for raster array\n");
}

float* allocate_row(Raster& g, int32_t r) {
    g.rows[r] = static_cast<float*>(std::malloc(g.nCols > 0 ? sizeof(float) * g.nCols : 1));
    if (g.rows[r] == nullptr) fatal("\nUnable to allocate memory for raster row %d\n", r);
    return g.rows[r];
}

unsigned long long file_size(FILE* f, const char* name) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) fatal_io("read", name, nullptr);
    return static_cast<unsigned long long>(st.st_size);
}

// The block a text file is read in: the file whole when it is smaller than a block, so that a
// small header or grid does not take (and clear) a megabyte of buffer.
size_t text_block(FILE* f, const char* name) {
    const unsigned long long size = file_size(f, name);
    return size < TEXT_BLOCK ? static_cast<size_t>(size) + 1 : TEXT_BLOCK;
}

// ---------------------------------------------------------------------------------------------
// A binary grid mapped into memory rather than read
// ---------------------------------------------------------------------------------------------

// The cells of a mapped grid are read only where points fall, and runs over one grid share its
// pages. A grid file cut short by another process while the run uses it, or a page that the
// disk cannot give, then comes as SIGBUS in the middle of the pass. Its handler ends the run as
// a fatal failure does (one message naming the raster, the partial output removed, status
// 255), with async-signal-safe calls only: the message is made when the grid is mapped. One
// grid is watched at a time.
std::string g_lostText;
const char* volatile g_lost = nullptr;
volatile size_t g_lostLength = 0;
struct sigaction g_busBefore {};

void grid_lost(int) {
    if (write(STDOUT_FILENO, g_lost, g_lostLength) < 0) {
        // nothing more can be said
    }
    remove_registered_output();
    _exit(255);
}

// Maps the bytes of the grid file f, watched, into g.mapping; false when another grid is
// mapped already, which leaves this one to be read.
bool map_cells(Raster& g, FILE* f, const char* name, unsigned long long bytes) {
    if (g_lost != nullptr) return false;
    void* cells = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fileno(f), 0);
    if (cells == MAP_FAILED) fatal_io("map", name, nullptr);
    // The pass looks up cells where the points fall: reading ahead would only fill memory.
    madvise(cells, bytes, MADV_RANDOM);
    g.mapping = cells;
    g.mappingBytes = bytes;
    g_lostText = std::string("\nFailed to read ") + name +
                 ": the raster file became shorter or unreadable while the run used it\n";
    g_lostLength = g_lostText.size();
    g_lost = g_lostText.c_str();
    struct sigaction sa {};
    sa.sa_handler = grid_lost;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_busBefore);
    return true;
}

void unmap_cells(Raster& g) {
    munmap(g.mapping, g.mappingBytes);
    sigaction(SIGBUS, &g_busBefore, nullptr);
    g_lost = nullptr;
    g.mapping = nullptr;
    g.mappingBytes = 0;
}

// ---------------------------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------------------------

// Parsed whole, whatever the tile.
void read_ascii_grid(Raster& g, const char* name, const TileExtent*) {
    requireRegularFile(name);
    File f(std::fopen(name, "r"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // the text is read in blocks of its own
    TextStream s{f.get(), name, text_block(f.get(), name)};
    auto next = [&](std::string_view& token) { return next_token(s, token); };

    // The header runs until each of its six places is given or, once it has five pairs, up to
    // a token in a keyword's place that is a number: the first cell of a grid without a no-data
    // pair.
    HeaderPairs h;
    unsigned long long dataStart = 0;
    std::string firstCell;
    for (;;) {
        dataStart = offset_of(s);
        if (described(h) && h.given[NODATA]) break;
        std::string_view keyword;
        if (!next(keyword)) break;  // a header that stops short is refused below
        float cell = 0.0f;
        if (h.pairs >= 5 && parse_number(keyword, cell)) {
            firstCell = keyword;
            break;
        }
        take_pair(h, keyword, next, name, false);
    }
    describe_from(g, h, name);
    printRasterDescription(RasterForm::ascii, name, g);

    // Every cell takes at least a character and a separator: a header that claims more is
    // refused before anything is allocated.
    const unsigned long long cells = static_cast<unsigned long long>(g.nRows) * static_cast<unsigned long long>(g.nCols);
    const unsigned long long size = file_size(f.get(), name);
    if ((size > dataStart ? size - dataStart : 0) < 2 * cells)
        fatal("\nRaster file %s is too short for %d rows of %d cells\n", name, g.nRows, g.nCols);

    const int32_t step = progress_step(g, 50);
    printRasterOpening(RasterForm::ascii);
    // A grid without cells loads empty: its rows are not allocated, so that a count of rows
    // over zero columns cannot make the tool take memory for nothing.
    if (cells == 0) return report_rows_without_cells(g, step, RasterForm::ascii);
    allocate_rows(g);
    bool pending = !firstCell.empty();
    const CellKernel kernel = best_cell_kernel();
    for (int32_t r = g.nRows - 1; r >= 0; --r) {
        float* row = allocate_row(g, r);
        int32_t c = 0;
        if (pending) {
            parse_number(firstCell, row[c++]);
            pending = false;
        }
        c += static_cast<int32_t>(next_cells(s, kernel, row + c, static_cast<size_t>(g.nCols - c)));
        if (c < g.nCols) {
            std::string_view token;
            if (!next(token))
                fatal("\nRaster file %s ends at row %d, column %d, before its last cell\n", name, g.nRows - r, c + 1);
            fatal("\nRaster file %s: the cell at row %d, column %d (%.*s) is not a number\n", name, g.nRows - r, c + 1,
                  shown(token), token.data());
        }
        reportRow(g.nRows, r, step, RasterForm::ascii);
    }
}

// Mapped whole (only the pages the points fall on are read), whatever the tile.
void read_float_grid(Raster& g, const char* name, const TileExtent*) {
    const std::string header = rasterHeaderName(name);
    requireRegularFile(header.c_str());
    File h(std::fopen(header.c_str(), "r"));
    if (!h) fatal("Failed to open file %s for reading\n", header.c_str());
    std::vector<std::string> tokens;
    {
        TextStream s{h.get(), header.c_str(), text_block(h.get(), header.c_str())};
        std::string_view token;
        while (next_token(s, token)) tokens.emplace_back(token);
    }
    const bool bigEndian = is_ehdr(tokens) ? read_ehdr_header(g, tokens, header.c_str())
                                           : read_classic_header(g, tokens, header.c_str());
    printRasterDescription(RasterForm::binary, name, g);
    h.reset();

    requireRegularFile(name);
    File f(std::fopen(name, "rb"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // each row is one read, straight into the row
    const unsigned long long need = 4ull * static_cast<unsigned long long>(g.nRows) * static_cast<unsigned long long>(g.nCols);
    const unsigned long long size = file_size(f.get(), name);
    if (size != need)
        fatal("\nRaster file %s holds %llu bytes; %d rows of %d 4-byte cells need %llu\n", name, size, g.nRows,
              g.nCols, need);

    const int32_t step = progress_step(g, 10);
    printRasterOpening(RasterForm::binary);
    // no cells: an empty grid, as for the ASCII grid
    if (need == 0) return report_rows_without_cells(g, step, RasterForm::binary);
    allocate_rows(g);
    if (!bigEndian && map_cells(g, f.get(), name, need)) {
        float* const cells = static_cast<float*>(g.mapping);
        for (int32_t r = g.nRows - 1; r >= 0; --r) {
            g.rows[r] = cells + static_cast<size_t>(g.nRows - 1 - r) * static_cast<size_t>(g.nCols);
            reportRow(g.nRows, r, step, RasterForm::binary);
        }
        return;
    }
    for (int32_t r = g.nRows - 1; r >= 0; --r) {
        float* row = allocate_row(g, r);
        checked_io("read", name, f.get(),
                   [&] { return std::fread(row, sizeof(float), g.nCols, f.get()) == static_cast<size_t>(g.nCols); });
        if (bigEndian)
            for (int32_t c = 0; c < g.nCols; ++c) {
                uint32_t bits;
                std::memcpy(&bits, &row[c], 4);
                bits = __builtin_bswap32(bits);
                std::memcpy(&row[c], &bits, 4);
            }
        reportRow(g.nRows, r, step, RasterForm::binary);
    }
}

// ---------------------------------------------------------------------------------------------
// The raster formats
// ---------------------------------------------------------------------------------------------

// A raster format: the names it takes, the file read beside the raster, and its reader.
struct RasterFormat {
    // What ends the name after a dot, of any length and compared in any case; an empty one
    // takes every name (a reader that opens whatever its library knows, in the last row).
    const char* extension;
    // The companion file's name from the raster's; nullptr for a format without one.
    std::string (*companion)(const char* name);
    // The reader; one that can read part of a raster reads only under tile (when given).
    void (*read)(Raster& raster, const char* name, const TileExtent* tile);
};

// The first row that takes a name reads it. A new format is one row and its reader.
constexpr RasterFormat RASTER_FORMATS[] = {
    {"asc", nullptr, read_ascii_grid},
    {"flt", DEM_header_name, read_float_grid},
#ifdef SLABSIFT_TIFF
    {"tif", nullptr, readTiffRaster},
    {"tiff", nullptr, readTiffRaster},
    {"vrt", nullptr, readVrtRaster},
#endif
#ifdef SLABSIFT_GDAL
    {"", nullptr, readGdalRaster},
#endif
};

// A row takes a name that ends in a dot and the row's extension, after at least one other
// character.
bool takes(const RasterFormat& format, const char* name) {
    const size_t length = std::strlen(name), extension = std::strlen(format.extension);
    if (extension == 0) return true;
    return length > extension + 1 && name[length - extension - 1] == '.' &&
           same_word(std::string_view(name + length - extension, extension), format.extension);
}

const RasterFormat* format_of(const char* name) {
    for (const RasterFormat& format : RASTER_FORMATS)
        if (takes(format, name)) return &format;
    return nullptr;
}

constexpr const char* NO_READER =
    "\nFile extension of %s should be either \"asc\" or  \"flt\"\n"
    "Convert another raster to a binary float grid first: gdal_translate -of EHdr -ot Float32 dem.tif dem.flt\n";

}  // namespace

// Row r is read when rows - 1 down to r are: the figure is their share of the rows, rounded
// down, so that it reaches 100 with the last row and no sooner.
void reportRow(int32_t rows, int32_t r, int32_t step, RasterForm form) {
    if (r % step != 0) return;
    const long long read = static_cast<long long>(rows) - r;
    printRasterProgress(form, static_cast<int32_t>(read * 100 / rows));
}

void requireRegularFile(const char* name) {
    struct stat st {};
    if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) fatal("\n%s is not a regular file\n", name);
}

void readRaster(const char* name, Raster& raster, const TileExtent* tile) {
    freeRaster(raster);
    const RasterFormat* format = format_of(name);
    if (format == nullptr) fatal(NO_READER, name);
    format->read(raster, name, tile);
}

int16_t checkRasterName(const char* name) {
    if (format_of(name) != nullptr) return 0;
    std::printf(NO_READER, name);
    return -1;
}

const char* extensionOf(const char* name) {
    const size_t len = std::strlen(name);
    return len >= 3 ? name + len - 3 : name;
}

std::string rasterHeaderName(const char* rasterName) {
    const RasterFormat* format = format_of(rasterName);
    return format != nullptr && format->companion != nullptr ? format->companion(rasterName) : std::string();
}

void freeRaster(Raster& raster) {
    if (raster.mapping != nullptr) {
        unmap_cells(raster);
        std::free(raster.rows);
    } else if (raster.source) {  // the window's cells are the source's
        std::free(raster.rows);
        raster.source.reset();
        raster.firstRow = raster.firstCol = raster.windowRows = raster.windowCols = 0;
    } else if (raster.rows != nullptr) {
        for (int32_t r = raster.nRows - 1; r >= 0; --r) std::free(raster.rows[r]);
        std::free(raster.rows);
    }
    raster.rows = nullptr;
    raster.nRows = raster.nCols = 0;
    raster.minx = raster.miny = raster.cellsize = 0.0;
    raster.NODATAval = std::numeric_limits<float>::quiet_NaN();
    raster.hasNODATA = false;
}
