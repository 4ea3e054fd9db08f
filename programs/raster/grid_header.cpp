// The headers of the ASCII grid and of the binary float grid: their values checked, corners
// summed from their texts exactly, and the keyword and value pairs of the ASCII grid and of the
// classic ".hdr".
#include "grid_header.h"

#include "Quorvex_LiDAR.h"
#include "ascii_cells.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

int shown(std::string_view token) { return static_cast<int>(std::min<size_t>(token.size(), 40)); }

[[noreturn]] void headerEnds(const char* file) { fatal("\nRaster file %s ends before its header is complete\n", file); }

double headerNumber(std::string_view token, const char* label, const char* file) {
    double v = 0.0;
    if (!parseNumber(token, v) || !std::isfinite(v))
        fatal("\nRaster file %s: %s value (%.*s) is not a number\n", file, label, shown(token), token.data());
    return v;
}

int32_t headerCount(std::string_view token, const char* label, const char* file) {
    const double v = headerNumber(token, label, file);
    if (v < 0 || v > std::numeric_limits<int32_t>::max() || v != std::floor(v))
        fatal("\nRaster file %s: %s (%.*s) should be a whole number from 0 to 2147483647\n", file, label,
              shown(token), token.data());
    return static_cast<int32_t>(v);
}

double headerCellsize(std::string_view token, const char* label, const char* file) {
    const double v = headerNumber(token, label, file);
    if (!(v > 0)) fatal("\nRaster file %s: cell size (%.*s) should be a positive number\n", file, shown(token), token.data());
    return v;
}

float headerNodata(std::string_view token, const char* file) {
    float v = 0.0f;
    if (!parseNumber(token, v))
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

namespace {

// A number's exact value: (negative ? -1 : 1) x digits x 10^exponent, digits without leading
// zeros and empty for zero.
struct Decimal {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
};

// The value of a text that headerNumber has taken. A plain decimal is taken digit for digit;
// a number too small for a double (its double is 0) counts as 0, as its double does, which
// keeps every sum short; a hexadecimal number is taken as its double, which it is exactly
// unless it has more bits than a double holds.
Decimal decimalOf(std::string_view text) {
    Decimal d;
    double value = 0.0;
    parseNumber(text, value);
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
        return decimalOf(exact);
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
Decimal exactSum(Decimal a, Decimal b) {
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

}  // namespace

double shiftedByHalfCells(std::string_view value, std::string_view cell, long long halfCells) {
    Decimal shift = decimalOf(cell);
    // x / 2 = x x 5 / 10
    shift.digits = times(shift.digits, static_cast<unsigned long long>(halfCells < 0 ? -halfCells : halfCells) * 5);
    shift.exponent -= 1;
    shift.negative = shift.negative != (halfCells < 0);
    const Decimal corner = exactSum(decimalOf(value), shift);
    if (corner.digits.empty()) return 0.0;
    const std::string text = (corner.negative ? "-" : "") + corner.digits + "e" + std::to_string(corner.exponent);
    return std::strtod(text.c_str(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------------------------

[[noreturn]] void refuseKeyword(const char* header, const char* keyword, std::string_view value, const char* why) {
    fatal("\nRaster header %s: %s %.*s is not supported (%s)\n", header, keyword,
          shown(value), value.data(), why);
}

namespace {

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

}  // namespace

bool described(const HeaderPairs& h) {
    return h.given[NCOLS] && h.given[NROWS] && h.given[XLL] && h.given[YLL] &&
           (h.given[CELLSIZE] || (h.given[DX] && h.given[DY]));
}

void takePair(HeaderPairs& h, std::string_view keyword, const NextToken& next, const char* file, bool classic) {
    const Keyword* known = nullptr;
    for (const Keyword& k : KEYWORDS)
        if ((classic || k.field != BYTEORDER) && sameWordAnyCase(keyword, k.word)) known = &k;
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
    if (!next(value)) headerEnds(file);
    h.value[field] = value;
    h.given[field] = true;
    if (known != nullptr && known->centre) h.centre[field == XLL ? 0 : 1] = true;
    ++h.pairs;
    // dx and dy stand together in the cell size's place.
    if (!((field == DX && h.given[DY]) || (field == DY && h.given[DX]))) ++h.place;
}

void describeFrom(Raster& g, const HeaderPairs& h, const char* file) {
    if (h.given[DX] != h.given[DY])
        fatal("\nRaster file %s: %s is given without %s\n", file, h.given[DX] ? "dx" : "dy", h.given[DX] ? "dy" : "dx");
    if (!described(h)) headerEnds(file);
    g.nCols = headerCount(h.value[NCOLS], "ncols", file);
    g.nRows = headerCount(h.value[NROWS], "nrows", file);
    g.minx = headerNumber(h.value[XLL], "xllcorner", file);
    g.miny = headerNumber(h.value[YLL], "yllcorner", file);
    if (h.given[CELLSIZE]) {
        g.cellsize = headerCellsize(h.value[CELLSIZE], "cellsize", file);
    } else {
        g.cellsize = headerCellsize(h.value[DX], "dx", file);
        if (!squareCells(g.cellsize, headerCellsize(h.value[DY], "dy", file)))
            refuseKeyword(file, "dy", h.value[DY], "cells must be square: dx and dy must be equal");
    }
    const std::string& cell = h.value[h.given[CELLSIZE] ? CELLSIZE : DX];
    if (h.centre[0]) g.minx = shiftedByHalfCells(h.value[XLL], cell, -1);
    if (h.centre[1]) g.miny = shiftedByHalfCells(h.value[YLL], cell, -1);
    if (h.given[NODATA]) {
        g.NODATAval = headerNodata(h.value[NODATA], file);
        g.hasNODATA = true;
    }
}
