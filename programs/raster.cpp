// The raster grid and its two readers: the ESRI ASCII grid and the binary float grid with its
// ".hdr" header, in the classic six-pair form or in the keyword form GDAL's EHdr driver writes.
#include "slabsift.h"

#include "Quorvex_LiDAR.h"
#include "ascii_cells.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

float** _raster = nullptr;
int32_t _nRows = 0;
int32_t _nCols = 0;
double _minx = 0.0;
double _miny = 0.0;
double _cellsize = 0.0;
float _NODATAval = std::numeric_limits<float>::quiet_NaN();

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

double header_cellsize(std::string_view token, const char* file) {
    const double v = header_number(token, "cellsize", file);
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
// Headers
// ---------------------------------------------------------------------------------------------

// The first five keyword and value pairs, by position: columns, rows, corner x, corner y, cell
// size. The keywords are placeholders, except that xllcenter and yllcenter give the centre
// of the corner cell, half a cell from the corner itself.
template <class Next>
void read_five_pairs(Next next, const char* file) {
    bool centre[5] = {false, false, false, false, false};
    std::string value[5];
    for (int k = 0; k < 5; ++k) {
        std::string_view token;
        if (!next(token)) header_ends(file);
        centre[k] = (k == 2 && same_word(token, "xllcenter")) || (k == 3 && same_word(token, "yllcenter"));
        if (!next(token)) header_ends(file);
        value[k] = token;
    }
    _nCols = header_count(value[0], "ncols", file);
    _nRows = header_count(value[1], "nrows", file);
    _minx = header_number(value[2], "xllcorner", file);
    _miny = header_number(value[3], "yllcorner", file);
    _cellsize = header_cellsize(value[4], file);
    if (centre[2]) _minx -= _cellsize / 2;
    if (centre[3]) _miny -= _cellsize / 2;
}

bool big_endian_from(std::string_view value, const char* header) {
    if (same_word(value, "MSBFIRST") || same_word(value, "M")) return true;
    if (same_word(value, "LSBFIRST") || same_word(value, "L") || same_word(value, "I")) return false;
    fatal("\nRaster header %s: byte order %.*s is neither MSBFIRST nor LSBFIRST\n", header,
          shown(value), value.data());
}

// The classic header: six pairs by position, the sixth the no-data value unless its keyword is
// byteorder; a byteorder pair may follow.
bool read_classic_header(const std::vector<std::string>& t, const char* header) {
    size_t at = 0;
    auto next = [&](std::string_view& token) {
        if (at >= t.size()) return false;
        token = t[at++];
        return true;
    };
    read_five_pairs(next, header);
    std::string_view keyword, value;
    if (!next(keyword) || !next(value)) header_ends(header);
    if (same_word(keyword, "byteorder")) return big_endian_from(value, header);
    _NODATAval = header_nodata(value, header);
    for (; at + 1 < t.size(); at += 2)
        if (same_word(t[at], "byteorder")) return big_endian_from(t[at + 1], header);
    return false;
}

[[noreturn]] void refuse_keyword(const char* header, const char* keyword, std::string_view value, const char* why) {
    fatal("\nRaster header %s: %s %.*s is not supported (%s)\n", header, keyword,
          shown(value), value.data(), why);
}

// GDAL's EHdr header: keyword and value pairs in any order and case. ULXMAP and ULYMAP are the
// centre of the upper-left cell.
bool read_ehdr_header(const std::vector<std::string>& t, const char* header) {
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
    _nRows = header_count(need("NROWS"), "NROWS", header);
    _nCols = header_count(need("NCOLS"), "NCOLS", header);
    const double xdim = header_cellsize(need("XDIM"), header);
    const double ydim = header_cellsize(need("YDIM"), header);
    if (xdim != ydim) refuse_keyword(header, "YDIM", need("YDIM"), "cells must be square: XDIM and YDIM must be equal");
    _cellsize = xdim;
    _minx = header_number(need("ULXMAP"), "ULXMAP", header) - xdim / 2;
    _miny = header_number(need("ULYMAP"), "ULYMAP", header) + ydim / 2 - _nRows * ydim;

    if (const std::string* v = find("NBANDS"); v && header_number(*v, "NBANDS", header) != 1)
        refuse_keyword(header, "NBANDS", *v, "one band only");
    if (const std::string* v = find("NBITS"); v && header_number(*v, "NBITS", header) != 32)
        refuse_keyword(header, "NBITS", *v, "32-bit cells only");
    if (const std::string* v = find("PIXELTYPE"); v && !same_word(*v, "FLOAT"))
        refuse_keyword(header, "PIXELTYPE", *v, "FLOAT cells only");
    if (const std::string* v = find("SKIPBYTES"); v && header_number(*v, "SKIPBYTES", header) != 0)
        refuse_keyword(header, "SKIPBYTES", *v, "the grid must start at its first byte");
    for (const char* rowBytes : {"BANDROWBYTES", "TOTALROWBYTES"})
        if (const std::string* v = find(rowBytes); v && header_number(*v, rowBytes, header) != 4.0 * _nCols)
            refuse_keyword(header, rowBytes, *v, "a row must be its columns x 4 bytes");
    if (const std::string* v = find("NODATA")) _NODATAval = header_nodata(*v, header);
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
// Description and progress
// ---------------------------------------------------------------------------------------------

void describe(const char* title, const char* name, const char* cellsizeFormat) {
    std::printf(title, name);
    std::printf("Rows         %15d\n", _nRows);
    std::printf("Columns      %15d\n", _nCols);
    std::printf("SW corner X  %18.2f\n", _minx);
    std::printf("SW corner Y  %18.2f\n", _miny);
    std::printf(cellsizeFormat, _cellsize);
    if (std::isnan(_NODATAval)) std::printf("NODATA value %18s\n\n", "none");
    else std::printf("NODATA value %18.2f\n\n", static_cast<double>(_NODATAval));
}

// Rows report at every step-th row. A grid too small for a whole step has only its last row
// (row 0) report.
int32_t progress_step(int32_t divisor) {
    const int32_t step = _nRows / divisor;
    return step != 0 ? step : _nRows * 100;
}

void report_row(int32_t r, int32_t step, int32_t share, const char* format) {
    if (r % step != 0) return;
    // Rounding the step down can leave more whole steps ahead than the figure has room for.
    const int32_t done = 100 - share * (r / step);
    std::printf(format, done > 0 ? done : 0, " ");
    std::fflush(stdout);
}

// Rows are separate allocations; calloc leaves the rows not yet allocated null, so that
// freeRaster can run after a failure part way.
void allocate_rows() {
    _raster = static_cast<float**>(std::calloc(_nRows > 0 ? _nRows : 1, sizeof(float*)));
    if (_raster == nullptr) fatal("\nUnable to allocate memory for raster array\n");
}

float* allocate_row(int32_t r) {
    _raster[r] = static_cast<float*>(std::malloc(_nCols > 0 ? sizeof(float) * _nCols : 1));
    if (_raster[r] == nullptr) fatal("\nUnable to allocate memory for raster row %d\n", r);
    return _raster[r];
}

unsigned long long file_size(FILE* f, const char* name) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) fatal_io("read", name, nullptr);
    return static_cast<unsigned long long>(st.st_size);
}

// ---------------------------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------------------------

void read_ascii_grid(const char* name) {
    File f(std::fopen(name, "r"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // the text is read in blocks of its own
    TextStream s{f.get(), name};
    auto next = [&](std::string_view& token) { return next_token(s, token); };

    read_five_pairs(next, name);
    unsigned long long dataStart = offset_of(s);
    // A sixth keyword that is itself a number is the first cell of a grid without a no-data
    // pair.
    std::string_view keyword, value;
    if (!next(keyword)) header_ends(name);
    std::string firstCell;
    float cell = 0.0f;
    if (parse_number(keyword, cell)) {
        firstCell = keyword;
    } else {
        if (!next(value)) header_ends(name);
        _NODATAval = header_nodata(value, name);
        dataStart = offset_of(s);
    }
    describe("\rASCII Raster file %s\n", name, "Cellsize     %22.6f\n");

    // Every cell takes at least a character and a separator: a header that claims more is
    // refused before anything is allocated.
    const unsigned long long cells = static_cast<unsigned long long>(_nRows) * static_cast<unsigned long long>(_nCols);
    const unsigned long long size = file_size(f.get(), name);
    if ((size > dataStart ? size - dataStart : 0) < 2 * cells)
        fatal("\nRaster file %s is too short for %d rows of %d cells\n", name, _nRows, _nCols);

    const int32_t step = progress_step(50);
    std::printf("\r... Reading raster ...%56s", "");
    // A grid without cells loads empty: its rows are not allocated, so that a count of rows
    // over zero columns cannot make the tool take memory for nothing.
    if (cells == 0) return;
    allocate_rows();
    bool pending = !firstCell.empty();
    const CellKernel kernel = best_cell_kernel();
    for (int32_t r = _nRows - 1; r >= 0; --r) {
        float* row = allocate_row(r);
        int32_t c = 0;
        if (pending) {
            parse_number(firstCell, row[c++]);
            pending = false;
        }
        c += static_cast<int32_t>(next_cells(s, kernel, row + c, static_cast<size_t>(_nCols - c)));
        if (c < _nCols) {
            std::string_view token;
            if (!next(token))
                fatal("\nRaster file %s ends at row %d, column %d, before its last cell\n", name, _nRows - r, c + 1);
            fatal("\nRaster file %s: the cell at row %d, column %d (%.*s) is not a number\n", name, _nRows - r, c + 1,
                  shown(token), token.data());
        }
        report_row(r, step, 2, "\r... Reading raster ... %3d%% done%46s\r");
    }
}

void read_float_grid(const char* name) {
    const std::string header = rasterHeaderName(name);
    File h(std::fopen(header.c_str(), "r"));
    if (!h) fatal("Failed to open file %s for reading\n", header.c_str());
    std::vector<std::string> tokens;
    {
        TextStream s{h.get(), header.c_str()};
        std::string_view token;
        while (next_token(s, token)) tokens.emplace_back(token);
    }
    const bool bigEndian = is_ehdr(tokens) ? read_ehdr_header(tokens, header.c_str())
                                           : read_classic_header(tokens, header.c_str());
    describe("\rFloating point raster file %s\n", name, "Cellsize     %19.3f\n");
    h.reset();

    File f(std::fopen(name, "rb"));
    if (!f) fatal("Failed to open file %s for reading\n", name);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // each row is one read, straight into the row
    const unsigned long long need = 4ull * static_cast<unsigned long long>(_nRows) * static_cast<unsigned long long>(_nCols);
    const unsigned long long size = file_size(f.get(), name);
    if (size != need)
        fatal("\nRaster file %s holds %llu bytes; %d rows of %d 4-byte cells need %llu\n", name, size, _nRows,
              _nCols, need);

    const int32_t step = progress_step(10);
    std::printf("\r... Reading raster ...%55s", "");
    if (need == 0) return;  // no cells: an empty grid, as for the ASCII grid
    allocate_rows();
    for (int32_t r = _nRows - 1; r >= 0; --r) {
        float* row = allocate_row(r);
        if (std::fread(row, sizeof(float), _nCols, f.get()) != static_cast<size_t>(_nCols))
            fatal_io("read", name, f.get());
        if (bigEndian)
            for (int32_t c = 0; c < _nCols; ++c) {
                uint32_t bits;
                std::memcpy(&bits, &row[c], 4);
                bits = __builtin_bswap32(bits);
                std::memcpy(&row[c], &bits, 4);
            }
        report_row(r, step, 10, "\r... Reading Raster ... %3d%% done%46s\r");
    }
}

}  // namespace

void readRaster(char** argv) {
    const char* name = argv[1];
    const char* ext = extensionOf(name);
    _NODATAval = std::numeric_limits<float>::quiet_NaN();
    if (std::strcmp(ext, "asc") == 0) read_ascii_grid(name);
    else if (std::strcmp(ext, "flt") == 0) read_float_grid(name);
    else fatal("\nFile extension of %s should be either \"asc\" or  \"flt\"\n", name);
}

const char* extensionOf(const char* name) {
    const size_t len = std::strlen(name);
    return len >= 3 ? name + len - 3 : name;
}

std::string rasterHeaderName(const char* rasterName) {
    if (std::strcmp(extensionOf(rasterName), "flt") != 0) return {};
    const size_t len = std::strlen(rasterName);
    return std::string(rasterName, len >= 4 ? len - 4 : 0) + ".hdr";
}

void freeRaster() {
    if (_raster == nullptr) return;
    for (int32_t r = _nRows - 1; r >= 0; --r) std::free(_raster[r]);
    std::free(_raster);
    _raster = nullptr;
}
