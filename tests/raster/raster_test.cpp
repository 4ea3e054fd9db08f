// The raster readers: cell placement, the description and progress bytes, the progress step,
// the no-data value, cell-centre origins, byte order, and the refusals of rasters that cannot
// be right. Grids are written here as text and as raw float bytes.
#include "Quorvex_LiDAR.h"
#include "cells_reference.h"
#include "las_bytes.h"
#include "raster.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using unit::expect_fatal;
using unit::printed;

namespace {

class Raster : public unit::InTempDir {
protected:
    ::Raster grid;

    void TearDown() override {
        freeRaster(grid);
        unit::InTempDir::TearDown();
    }

    // Loads the raster and returns what readRaster printed.
    std::string load(const std::string& name) {
        return printed([&] { readRaster(name.c_str(), grid); });
    }

    void refused(const std::string& name, const std::string& expected) {
        expect_fatal([&] { readRaster(name.c_str(), grid); }, expected);
    }
};

std::string asc_header(const std::string& ncols, const std::string& nrows, const std::string& x = "1000",
                       const std::string& y = "2000", const std::string& cell = "10",
                       const std::string& nodata = "-9999") {
    return "ncols " + ncols + "\nnrows " + nrows + "\nxllcorner " + x + "\nyllcorner " + y + "\ncellsize " + cell +
           "\nNODATA_value " + nodata + "\n";
}

// Little-endian (or byte-swapped) floats, rows as given (north first).
fixture::Bytes floats(const std::vector<float>& values, bool big_endian = false) {
    fixture::Bytes b;
    for (float v : values) {
        uint32_t bits = std::bit_cast<uint32_t>(v);
        if (big_endian) bits = __builtin_bswap32(bits);
        fixture::put<uint32_t>(b, b.size(), bits);
    }
    return b;
}

// The descriptions readRaster prints for the grids these tests write, byte for byte: the title,
// then the counts, the corner, the cell size (six decimals for an ASCII grid, three for a binary
// one) and the no-data value ("none" for a grid without one).
const std::string ASC_3_BY_4 =
    "\rASCII Raster file dem.asc\n"
    "Rows                       3\n"
    "Columns                    4\n"
    "SW corner X             1000.00\n"
    "SW corner Y             2000.00\n"
    "Cellsize                  10.000000\n"
    "NODATA value           -9999.00\n\n";
const std::string ASC_2_BY_3 =
    "\rASCII Raster file dem.asc\n"
    "Rows                       2\n"
    "Columns                    3\n"
    "SW corner X             1000.00\n"
    "SW corner Y             2000.00\n"
    "Cellsize                  10.000000\n"
    "NODATA value           -9999.00\n\n";
const std::string ASC_65536_BY_65536 =
    "\rASCII Raster file dem.asc\n"
    "Rows                   65536\n"
    "Columns                65536\n"
    "SW corner X             1000.00\n"
    "SW corner Y             2000.00\n"
    "Cellsize                  10.000000\n"
    "NODATA value           -9999.00\n\n";
const std::string FLT_2_BY_3 =
    "\rFloating point raster file dem.flt\n"
    "Rows                       2\n"
    "Columns                    3\n"
    "SW corner X             1000.00\n"
    "SW corner Y             2000.00\n"
    "Cellsize                  10.000\n"
    "NODATA value           -9999.00\n\n";
const std::string FLT_65536_BY_65536 =
    "\rFloating point raster file dem.flt\n"
    "Rows                   65536\n"
    "Columns                65536\n"
    "SW corner X             1000.00\n"
    "SW corner Y             2000.00\n"
    "Cellsize                  10.000\n"
    "NODATA value           -9999.00\n\n";
// One row of two cells of 1 from (0, 0), up to its no-data line.
const std::string ASC_1_BY_2_HEAD =
    "\rASCII Raster file dem.asc\n"
    "Rows                       1\n"
    "Columns                    2\n"
    "SW corner X                0.00\n"
    "SW corner Y                0.00\n"
    "Cellsize                   1.000000\n";
const std::string FLT_1_BY_2_HEAD =
    "\rFloating point raster file dem.flt\n"
    "Rows                       1\n"
    "Columns                    2\n"
    "SW corner X                0.00\n"
    "SW corner Y                0.00\n"
    "Cellsize                   1.000\n";
const std::string NO_NODATA = "NODATA value               none\n\n";

std::string asc_opening() { return "\r... Reading raster ..." + std::string(56, ' '); }
std::string flt_opening() { return "\r... Reading raster ..." + std::string(55, ' '); }

std::string progress(const char* word, const std::vector<int>& figures) {
    std::string s;
    for (int f : figures) {
        char line[128];
        std::snprintf(line, sizeof line, "\r... Reading %s ... %3d%% done%46s\r", word, f, " ");
        s += line;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Cell placement and the exact console text
// ---------------------------------------------------------------------------------------------

TEST_F(Raster, AsciiGridRowsFromTheSouth) {
    fixture::write_text("dem.asc", asc_header("4", "3") + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    EXPECT_EQ(load("dem.asc"),
              ASC_3_BY_4 + asc_opening() + progress("raster", {100}));
    ASSERT_EQ(grid.nRows, 3);
    ASSERT_EQ(grid.nCols, 4);
    EXPECT_EQ(grid.minx, 1000.0);
    EXPECT_EQ(grid.miny, 2000.0);
    EXPECT_EQ(grid.cellsize, 10.0);
    EXPECT_EQ(grid.NODATAval, -9999.0f);
    const float want[3][4] = {{9, 10, 11, 12}, {5, 6, 7, 8}, {1, 2, 3, 4}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(grid.rows[r][c], want[r][c]) << r << "," << c;
}

TEST_F(Raster, BinaryGridRowsFromTheSouth) {
    fixture::write_text("dem.hdr", asc_header("3", "2", "-12.5", "7.25", "0.5", "-1"));
    fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(load("dem.flt"),
              "\rFloating point raster file dem.flt\n"
              "Rows                       2\n"
              "Columns                    3\n"
              "SW corner X              -12.50\n"
              "SW corner Y                7.25\n"
              "Cellsize                   0.500\n"
              "NODATA value              -1.00\n\n" +
                  flt_opening() + progress("Raster", {100}));
    EXPECT_EQ(grid.minx, -12.5);
    EXPECT_EQ(grid.miny, 7.25);
    EXPECT_EQ(grid.cellsize, 0.5);
    EXPECT_EQ(grid.NODATAval, -1.0f);
    const float want[2][3] = {{4, 5, 6}, {1, 2, 3}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(grid.rows[r][c], want[r][c]) << r << "," << c;
}

// ---------------------------------------------------------------------------------------------
// The progress step: rows / 50 (ASCII) or rows / 10 (binary), rows x 100 when that is 0; the
// figure is the share of the rows read, rounded down. The figures each row count must print
// are written out.
// ---------------------------------------------------------------------------------------------

// The fifty figures of an ASCII grid whose row count is a multiple of 50, and the ten of a
// binary grid whose row count is a multiple of 10.
const std::vector<int> kFifty = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100};
const std::vector<int> kTen = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
// Grids whose step does not divide them: every row of 60 (ASCII, step 1) and of 15 (binary,
// step 1), every row of 96 (ASCII, step 1) and every ninth (binary, step 9).
const std::vector<int> kSixty = {1, 3, 5, 6, 8, 10, 11, 13, 15, 16, 18, 20, 21, 23, 25, 26, 28, 30, 31, 33, 35, 36, 38, 40, 41, 43, 45, 46, 48, 50, 51, 53, 55, 56, 58, 60, 61, 63, 65, 66, 68, 70, 71, 73, 75, 76, 78, 80, 81, 83, 85, 86, 88, 90, 91, 93, 95, 96, 98, 100};
const std::vector<int> kFifteen = {6, 13, 20, 26, 33, 40, 46, 53, 60, 66, 73, 80, 86, 93, 100};
const std::vector<int> kNinetySix = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 100};
const std::vector<int> kNinetySixBinary = {6, 15, 25, 34, 43, 53, 62, 71, 81, 90, 100};

std::vector<int> joined(std::vector<int> head, const std::vector<int>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

struct ProgressCase {
    int rows;
    std::vector<int> figures;
};

TEST_F(Raster, AsciiProgressStep) {
    const ProgressCase cases[] = {
        {0, {}},
        {1, {100}},
        {49, {100}},
        {50, kFifty},
        {60, kSixty},
        {96, kNinetySix},
        {100, kFifty},
        {151, joined({0}, kFifty)},  // step 3: rows 150 ... 0, 51 lines
    };
    for (const ProgressCase& c : cases) {
        const int rows = c.rows;
        std::string text = asc_header("1", std::to_string(rows), "0", "0", "1");
        for (int r = 0; r < rows; ++r) text += std::to_string(r) + "\n";
        fixture::write_text("dem.asc", text);
        const std::string out = load("dem.asc");
        const size_t at = out.find(asc_opening());
        ASSERT_NE(at, std::string::npos) << rows;
        EXPECT_EQ(out.substr(at + asc_opening().size()), progress("raster", c.figures)) << rows << " rows";
        EXPECT_EQ(grid.nRows, rows);
        if (rows > 0) {
            EXPECT_EQ(grid.rows[0][0], rows - 1.0f);  // the last row of the file is row 0
        }
        freeRaster(grid);
    }
}

TEST_F(Raster, BinaryProgressStep) {
    const ProgressCase cases[] = {
        {0, {}},
        {1, {100}},
        {9, {100}},
        {10, kTen},
        {15, kFifteen},
        {96, kNinetySixBinary},
        {100, kTen},
        {1000, kTen},  // 10 at row 900, 100 at row 0
    };
    for (const ProgressCase& c : cases) {
        const int rows = c.rows;
        fixture::write_text("dem.hdr", asc_header("1", std::to_string(rows), "0", "0", "1"));
        fixture::write_file("dem.flt", floats(std::vector<float>(rows, 1.5f)));
        const std::string out = load("dem.flt");
        const size_t at = out.find(flt_opening());
        ASSERT_NE(at, std::string::npos) << rows;
        EXPECT_EQ(out.substr(at + flt_opening().size()), progress("Raster", c.figures)) << rows << " rows";
        freeRaster(grid);
    }
}

// ---------------------------------------------------------------------------------------------
// No-data value, parsed as strtof parses it
// ---------------------------------------------------------------------------------------------

TEST_F(Raster, NoDataValueIsAFloat) {
    struct Case {
        const char* text;
        float value;
        const char* shown;  // the description's no-data line
    };
    const Case cases[] = {
        {"-9999", -9999.0f, "NODATA value           -9999.00\n\n"},
        {"-99.5", -99.5f, "NODATA value             -99.50\n\n"},
        {"-3.4028234663852886e+38", -FLT_MAX, "NODATA value -340282346638528859811704183484516925440.00\n\n"},
        {"-3.4028235e+38", -FLT_MAX, "NODATA value -340282346638528859811704183484516925440.00\n\n"},
        {"1e-3", 1e-3f, "NODATA value               0.00\n\n"},
        {"+7.25", 7.25f, "NODATA value               7.25\n\n"},
    };
    for (const Case& c : cases) {
        // The first cell holds the no-data text itself: a no-data value read as an integer
        // would leave the rest of the token to become the first cell.
        fixture::write_text("dem.asc", asc_header("2", "1", "0", "0", "1", c.text) + c.text + " 7\n");
        EXPECT_EQ(load("dem.asc"), ASC_1_BY_2_HEAD + c.shown + asc_opening() + progress("raster", {100}))
            << c.text;
        EXPECT_EQ(grid.NODATAval, c.value) << c.text;
        EXPECT_EQ(grid.rows[0][0], c.value) << c.text;
        EXPECT_EQ(grid.rows[0][1], 7.0f) << c.text;
        freeRaster(grid);

        fixture::write_text("dem.hdr", asc_header("2", "1", "0", "0", "1", c.text));
        fixture::write_file("dem.flt", floats({c.value, 7}));
        EXPECT_EQ(load("dem.flt"), FLT_1_BY_2_HEAD + c.shown + flt_opening() + progress("Raster", {100}))
            << c.text;
        EXPECT_EQ(grid.NODATAval, c.value) << c.text;
        freeRaster(grid);
    }
}

TEST_F(Raster, GridsWithoutANoDataPair) {
    // The sixth token of this ASCII grid is a number: its first cell.
    fixture::write_text("dem.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n-9999 3\n");
    EXPECT_EQ(load("dem.asc"), ASC_1_BY_2_HEAD + NO_NODATA + asc_opening() + progress("raster", {100}));
    EXPECT_TRUE(std::isnan(grid.NODATAval));
    EXPECT_EQ(grid.rows[0][0], -9999.0f);
    EXPECT_EQ(grid.rows[0][1], 3.0f);
    freeRaster(grid);

    fixture::write_text("dem.hdr", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nbyteorder MSBFIRST\n");
    fixture::write_file("dem.flt", floats({-9999, 3}, true));
    EXPECT_EQ(load("dem.flt"), FLT_1_BY_2_HEAD + NO_NODATA + flt_opening() + progress("Raster", {100}));
    EXPECT_TRUE(std::isnan(grid.NODATAval));
    EXPECT_EQ(grid.rows[0][0], -9999.0f);
    EXPECT_EQ(grid.rows[0][1], 3.0f);
}

// ---------------------------------------------------------------------------------------------
// Cell-centre origin and keywords by position
// ---------------------------------------------------------------------------------------------

TEST_F(Raster, CentreOrCornerByKeyword) {
    struct Case {
        const char* x_keyword;
        const char* y_keyword;
        double minx, miny;
    };
    const Case cases[] = {
        {"xllcorner", "yllcorner", 1000, 2000},
        {"xllcenter", "yllcenter", 995, 1995},
        {"XLLCENTER", "YllCenter", 995, 1995},
        {"xllcenter", "yllcorner", 995, 2000},
        {"xllcentre", "lower_left_y", 1000, 2000},  // not the keyword: read as the corner
    };
    for (const Case& c : cases) {
        const std::string header = std::string("spalten 1\nzeilen 1\n") + c.x_keyword + " 1000\n" + c.y_keyword +
                                   " 2000\nzelle 10\nleer -1\n";
        fixture::write_text("dem.asc", header + "5\n");
        load("dem.asc");
        EXPECT_EQ(grid.minx, c.minx) << c.x_keyword;
        EXPECT_EQ(grid.miny, c.miny) << c.y_keyword;
        EXPECT_EQ(grid.rows[0][0], 5.0f);
        freeRaster(grid);
        fixture::write_text("dem.hdr", header);
        fixture::write_file("dem.flt", floats({5}));
        load("dem.flt");
        EXPECT_EQ(grid.minx, c.minx) << c.x_keyword;
        EXPECT_EQ(grid.miny, c.miny) << c.y_keyword;
        freeRaster(grid);
    }
}

TEST_F(Raster, CornerKeepsDoublePrecision) {
    fixture::write_text("dem.asc", asc_header("1", "1", "4999999.75", "-0.1", "0.3") + "1\n");
    EXPECT_EQ(load("dem.asc"),
              "\rASCII Raster file dem.asc\n"
              "Rows                       1\n"
              "Columns                    1\n"
              "SW corner X          4999999.75\n"
              "SW corner Y               -0.10\n"
              "Cellsize                   0.300000\n"
              "NODATA value           -9999.00\n\n" +
                  asc_opening() + progress("raster", {100}));
    EXPECT_EQ(grid.minx, 4999999.75);
    EXPECT_EQ(grid.miny, -0.1);
    EXPECT_EQ(grid.cellsize, 0.3);
}

// ---------------------------------------------------------------------------------------------
// Byte order of the binary grid
// ---------------------------------------------------------------------------------------------

TEST_F(Raster, ByteOrder) {
    struct Case {
        const char* line;
        bool big;
    };
    const Case cases[] = {{"", false},
                          {"byteorder LSBFIRST\n", false},
                          {"BYTEORDER l\n", false},
                          {"byteorder I\n", false},
                          {"byteorder MSBFIRST\n", true},
                          {"ByteOrder msbfirst\n", true},
                          {"byteorder M\n", true}};
    for (const Case& c : cases) {
        fixture::write_text("dem.hdr", asc_header("3", "1") + c.line);
        fixture::write_file("dem.flt", floats({1.5f, -2.25f, 1e30f}, c.big));
        load("dem.flt");
        EXPECT_EQ(grid.rows[0][0], 1.5f) << c.line;
        EXPECT_EQ(grid.rows[0][1], -2.25f) << c.line;
        EXPECT_EQ(grid.rows[0][2], 1e30f) << c.line;
        freeRaster(grid);
    }
}

// ---------------------------------------------------------------------------------------------
// Cell values parse as strtof parses them
// ---------------------------------------------------------------------------------------------

TEST_F(Raster, CellValuesParseAsStrtof) {
    fixture::write_text("dem.asc", asc_header("8", "1") + "+5 -1e2 1E-1 nan inf -INF 0x1p3 .25\n");
    load("dem.asc");
    EXPECT_EQ(grid.rows[0][0], 5.0f);
    EXPECT_EQ(grid.rows[0][1], -100.0f);
    EXPECT_EQ(grid.rows[0][2], 0.1f);
    EXPECT_TRUE(std::isnan(grid.rows[0][3]));
    EXPECT_EQ(grid.rows[0][4], INFINITY);
    EXPECT_EQ(grid.rows[0][5], -INFINITY);
    EXPECT_EQ(grid.rows[0][6], 8.0f);
    EXPECT_EQ(grid.rows[0][7], 0.25f);
}

// The reader takes a fast path for plain decimals and hands every other form to the general
// parser; both must give strtof's bits for every token. Thousands of rows of random tokens,
// several MiB in all, so that tokens also straddle the reader's buffer boundaries: once with
// other forms often among them, once with runs of hundreds of plain decimals, the fast path's
// own form, so that it goes on across many of its batches without handing over.
TEST_F(Raster, EveryTokenFormGetsStrtofsBits) {
    const std::vector<std::string> odd = {
        "0",       "-0",        "-0.0",      "0.",        ".5",        "-.5",        "5.",
        "1234567", "12345678",  "123456789", "1.234567",  "1.2345678", "0.00000001", "9999999",
        "16777217", "-9999",    "-9999.0",   "1.5e2",     "1E-1",      "+5",         "0x1p3",
        "1e39",    "-1e-50",    "nan",       "-inf",      "infinity",  "00000012.5", "3.4028235e38",
        "007",     "1.0000001", "0.1",       "100000000000000000000000000000000000000000000000000",
        // Longer than the 64 bytes the reader takes its blanks from at a time.
        std::string(90, '0') + "1.5", "-" + std::string(70, '9')};
    const char* blanks[] = {" ", "  ", "\t", "\r\n", "\n", " \t ", "\v\f"};
    const struct {
        int oddEvery;   // one token in this many is taken from odd
        int maxDigits;  // of the other tokens; over seven is not the fast path's form
    } mixes[] = {{8, 9}, {1000, 7}};
    for (const auto& mix : mixes) {
        SCOPED_TRACE("one odd token in " + std::to_string(mix.oddEvery));
        fixture::Lcg next{12345};
        const int cols = 1000, rows = 600;
        std::vector<std::string> tokens;
        std::string text = asc_header(std::to_string(cols), std::to_string(rows));
        for (int k = 0; k < cols * rows; ++k) {
            const std::string t = next() % mix.oddEvery == 0 ? odd[next() % odd.size()]
                                                             : fixture::random_plain_decimal(next, mix.maxDigits);
            tokens.push_back(t);
            text += t + blanks[next() % std::size(blanks)];
        }
        fixture::write_text("dem.asc", text);
        load("dem.asc");
        for (int k = 0; k < cols * rows; ++k) {
            const float got = grid.rows[rows - 1 - k / cols][k % cols];
            const float want = std::strtof(tokens[k].c_str(), nullptr);
            ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << "token " << tokens[k];
        }
        freeRaster(grid);
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------------------------

// A name that no format takes, whatever the length of its extension: the reader's refusal, and
// the run's name check with the same text, whose hint converts the user's raster to a grid named
// after it (in quotes where a shell would split or read the name).
TEST_F(Raster, RefusedNames) {
    const struct {
        const char* name;
        const char* converted;  // the conversion's two names, without GDAL
    } cases[] = {
        {"dem.txt", "dem.txt dem.flt"},       {"dem.fl", "dem.fl dem.flt"},
        {"dem.tiff", "dem.tiff dem.flt"},     {"dem.TIF", "dem.TIF dem.flt"},
        {"dem", "dem dem.flt"},               {".asc", ".asc .asc.flt"},
        {"dem.asc.gz", "dem.asc.gz dem.asc.flt"}, {"demasc", "demasc demasc.flt"},
        {"county dem.img", "'county dem.img' 'county dem.flt'"}, {"it's.img", "'it'\\''s.img' 'it'\\''s.flt'"},
    };
#ifdef SLABSIFT_TIFF
    // The GeoTIFF reader's rows take .tif, .tiff and .vrt too.
    const std::string extensions = "\"asc\", \"flt\", \"tif\", \"tiff\" or  \"vrt\"";
#else
    const std::string extensions = "\"asc\" or  \"flt\"";
#endif
    for (const auto& c : cases) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        fixture::write_text(name, "");
#if defined(SLABSIFT_TIFF) && !defined(SLABSIFT_GDAL)
        // With libtiff alone the GeoTIFF names are the GeoTIFF reader's, and an empty file is no
        // TIFF.
        if (std::string_view(name).ends_with(".tiff") || std::string_view(name).ends_with(".TIF")) {
            EXPECT_EQ(printed([&] { EXPECT_EQ(checkRasterName(name), 0); }), "");
            refused(name, std::string("\nRaster file ") + name + " is not read: libtiff cannot open it: " + name +
                              ": Cannot read TIFF header (this build has no GDAL to read it otherwise)\n");
            continue;
        }
#endif
#ifdef SLABSIFT_GDAL
        // With GDAL in the build every other name is GDAL's to open, and an empty file is no
        // raster it knows.
        refused(name, std::string("\nRaster file ") + name + " cannot be read through GDAL: `" + name +
                          "' not recognized as a supported file format.\n");
        EXPECT_EQ(printed([&] { EXPECT_EQ(checkRasterName(name), 0); }), "");
#else
        const std::string message = std::string("\nFile extension of ") + name + " should be either " +
                                    extensions + "\n"
                                    "Convert another raster to a binary float grid first: "
                                    "gdal_translate -of EHdr -ot Float32 " + c.converted + "\n";
        refused(name, message);
        int16_t result = 0;
        EXPECT_EQ(printed([&] { result = checkRasterName(name); }), message);
        EXPECT_EQ(result, -1);
#endif
        EXPECT_EQ(rasterHeaderName(name), "");
    }
#ifndef SLABSIFT_GDAL
    // A folder's dot is no extension's.
    for (const auto& [name, converted] : {std::pair{"maps/county.img", "maps/county.img maps/county.flt"},
                                          std::pair{"a.b/dem", "a.b/dem a.b/dem.flt"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(printed([&] { EXPECT_EQ(checkRasterName(name), -1); }),
                  std::string("\nFile extension of ") + name + " should be either " + extensions + "\n"
                  "Convert another raster to a binary float grid first: gdal_translate -of EHdr -ot Float32 " +
                      converted + "\n");
    }
#endif
    for (const char* name : {"a.asc", "DEM.Asc", "x.flt", "dir.flt/dem.FLT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(printed([&] { EXPECT_EQ(checkRasterName(name), 0); }), "");
    }
    EXPECT_EQ(rasterHeaderName("a.asc"), "");
    EXPECT_EQ(rasterHeaderName("x.flt"), "x.hdr");
    refused("gone.asc", "Failed to open file gone.asc for reading\n");
    refused("gone.flt", "Failed to open file gone.hdr for reading\n");
    refused("gone.FLT", "Failed to open file gone.hdr for reading\n");
}

// A name under one of GDAL's virtual paths is GDAL's whatever its extension: an .asc or .flt in a
// zip has no file of its own to open, nor a companion beside it. A build without GDAL refuses it
// at the name check, saying why, rather than failing to open it as a file.
TEST_F(Raster, VirtualPathsAreGdals) {
    EXPECT_EQ(rasterHeaderName("/vsizip/dems.zip/dem.flt"), "");
    EXPECT_EQ(rasterHeaderName("/vsicurl/https://example.org/dem.flt"), "");
    for (const char* name : {"/vsizip/dems.zip/dem.asc", "/vsizip/dems.zip/dem.flt", "/vsicurl/https://example.org/dem.tif"}) {
        SCOPED_TRACE(name);
#ifdef SLABSIFT_GDAL
        EXPECT_EQ(printed([&] { EXPECT_EQ(checkRasterName(name), 0); }), "");
#else
        const std::string message =
            std::string("\nRaster file ") + name + " is under a GDAL virtual path: this build has no GDAL to read it\n";
        EXPECT_EQ(printed([&] { EXPECT_EQ(checkRasterName(name), -1); }), message);
        refused(name, message);
#endif
    }
}

// The three extensions in any case; a grid's header may be in any case too (as GDAL finds
// it), and where several are there the lower-case one is read.
TEST_F(Raster, ExtensionsInAnyCase) {
    struct Case {
        const char* raster;
        const char* header;  // nullptr for an ASCII grid
        const char* other;   // a second header beside it, whose cell size says it was read
    };
    const Case cases[] = {{"DEM.ASC", nullptr, nullptr}, {"dem.aSc", nullptr, nullptr},
                          {"DEM.FLT", "DEM.HDR", nullptr}, {"DEM.FLT", "DEM.hdr", nullptr},
                          {"Dem.fLt", "Dem.hDr", nullptr},  {"DEM.FLT", "DEM.hdr", "DEM.HDR"},
                          {"dem.flt", "dem.HDR", nullptr},  {"dem.flt", "dem.Hdr", nullptr},
                          {"dem.flt", "dem.hdr", "dem.HDR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raster);
        if (c.header == nullptr) {
            fixture::write_text(c.raster, asc_header("1", "1") + "42\n");
        } else {
            fixture::write_text(c.header, asc_header("1", "1"));
            if (c.other != nullptr) fixture::write_text(c.other, asc_header("1", "1", "0", "0", "99"));
            fixture::write_file(c.raster, floats({42}));
        }
        load(c.raster);
        EXPECT_EQ(grid.rows[0][0], 42.0f);
        EXPECT_EQ(grid.cellsize, 10.0);
        freeRaster(grid);
        for (const char* f : {c.raster, c.header, c.other})
            if (f != nullptr) std::remove(f);
    }
}

TEST_F(Raster, RefusedAsciiHeaders) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {asc_header("4", "-3"), "\nRaster file dem.asc: nrows (-3) should be a whole number from 0 to 2147483647\n"},
        {asc_header("2147483648", "1"),
         "\nRaster file dem.asc: ncols (2147483648) should be a whole number from 0 to 2147483647\n"},
        {asc_header("2.5", "1"), "\nRaster file dem.asc: ncols (2.5) should be a whole number from 0 to 2147483647\n"},
        {asc_header("1", "1", "0", "0", "0"), "\nRaster file dem.asc: cell size (0) should be a positive number\n"},
        {asc_header("1", "1", "0", "0", "-1"), "\nRaster file dem.asc: cell size (-1) should be a positive number\n"},
        {asc_header("1", "1", "0", "0", "nan"), "\nRaster file dem.asc: cellsize value (nan) is not a number\n"},
        {asc_header("1", "1", "0", "0", "inf"), "\nRaster file dem.asc: cellsize value (inf) is not a number\n"},
        {asc_header("1", "1", "east"), "\nRaster file dem.asc: xllcorner value (east) is not a number\n"},
        {asc_header("1", "1", "0", "1e999"), "\nRaster file dem.asc: yllcorner value (1e999) is not a number\n"},
        {asc_header("1", "1", "0", "0", "1", "-99x"), "\nRaster file dem.asc: NODATA_value value (-99x) is not a number\n"},
        {"ncols 1\nnrows 1\nxllcorner 0\n", "\nRaster file dem.asc ends before its header is complete\n"},
    };
    for (const Case& c : cases) {
        fixture::write_text("dem.asc", c.text);
        refused("dem.asc", c.message);
    }
}

TEST_F(Raster, RefusedAsciiCells) {
    const std::string& desc = ASC_2_BY_3;
    fixture::write_text("dem.asc", asc_header("3", "2") + "1 2 3\n4 5 six\n");
    refused("dem.asc", desc + asc_opening() + "\nRaster file dem.asc: the cell at row 2, column 3 (six) is not a number\n");
    fixture::write_text("dem.asc", asc_header("3", "2") + "1 2 3\n4 5          \n");
    refused("dem.asc", desc + asc_opening() + "\nRaster file dem.asc ends at row 2, column 3, before its last cell\n");
    // Six cells need at least twelve bytes after the header: two a cell.
    fixture::write_text("dem.asc", asc_header("3", "2") + "1 2 3 4\n");
    refused("dem.asc", desc + "\nRaster file dem.asc is too short for 2 rows of 3 cells\n");
    // A header that claims a grid of 16 GiB is refused without trying to allocate it.
    fixture::write_text("dem.asc", asc_header("65536", "65536") + "1 2 3 4\n");
    refused("dem.asc", ASC_65536_BY_65536 +
                           "\nRaster file dem.asc is too short for 65536 rows of 65536 cells\n");
}

TEST_F(Raster, RefusedBinaryGrids) {
    const std::string& desc = FLT_2_BY_3;
    fixture::write_text("dem.hdr", asc_header("3", "2"));
    fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5}));
    refused("dem.flt", desc + "\nRaster file dem.flt holds 20 bytes; 2 rows of 3 4-byte cells need 24\n");
    fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5, 6, 7}));
    refused("dem.flt", desc + "\nRaster file dem.flt holds 28 bytes; 2 rows of 3 4-byte cells need 24\n");
    fixture::write_text("dem.hdr", asc_header("65536", "65536"));
    refused("dem.flt", FLT_65536_BY_65536 +
                           "\nRaster file dem.flt holds 28 bytes; 65536 rows of 65536 4-byte cells need 17179869184\n");
    fixture::write_text("dem.hdr", asc_header("3", "2") + "byteorder PDP\n");
    refused("dem.flt", "\nRaster header dem.hdr: byte order PDP is neither MSBFIRST nor LSBFIRST\n");
    fixture::write_text("dem.hdr", asc_header("3", "-2"));
    refused("dem.flt", "\nRaster file dem.hdr: nrows (-2) should be a whole number from 0 to 2147483647\n");
    fixture::write_text("dem.hdr", "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize\n");
    refused("dem.flt", "\nRaster file dem.hdr ends before its header is complete\n");
}

TEST_F(Raster, LongNames) {
    const std::string core = std::string(120, 'g');
    fixture::write_text(core + ".hdr", asc_header("1", "1"));
    fixture::write_file(core + ".flt", floats({42}));
    EXPECT_EQ(load(core + ".flt").substr(0, 28 + core.size() + 5), "\rFloating point raster file " + core + ".flt\n");
    EXPECT_EQ(grid.rows[0][0], 42.0f);
}

// ---------------------------------------------------------------------------------------------
// Header keywords by name, by place where the format does not know them
// ---------------------------------------------------------------------------------------------

// Each header gives 2 rows of 3 columns, corner (1000, 2000) or its cell's centre, cells of
// 10, and no-data -1 unless it says otherwise; both readers must take it so.
TEST_F(Raster, HeaderKeywordsByName) {
    struct Case {
        const char* header;
        double minx, miny;
        bool nodata;
    };
    const Case cases[] = {
        {"nrows 2\nncols 3\nxllcorner 1000\nyllcorner 2000\ncellsize 10\nNODATA_value -1\n", 1000, 2000, true},
        {"CELLSIZE 10\nNODATA_VALUE -1\nYLLCORNER 2000\nXLLCORNER 1000\nNROWS 2\nNCOLS 3\n", 1000, 2000, true},
        {"ncols 3\nnrows 2\nyllcenter 2005\nxllcenter 1005\ncellsize 10\nnodata -1\n", 1000, 2000, true},
        {"ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ndx 10\ndy 10\nNODATA_value -1\n", 1000, 2000, true},
        {"ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ndy 10\ndx 10\nleer -1\n", 1000, 2000, true},
        // unknown keywords keep their places around known ones out of order
        {"spalten 3\nzeilen 2\nrechts 1000\nhoch 2000\nNODATA_value -1\ncellsize 10\n", 1000, 2000, true},
        {"ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ncellsize 10\n", 1000, 2000, false},
        {"ncols 3\nnrows 2\nxllcorner 1000\nyllcorner 2000\ndx 10\ndy 10\n", 1000, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        fixture::write_text("dem.asc", std::string(c.header) + "1 2 3\n4 5 -1\n");
        fixture::write_text("dem.hdr", c.header);
        fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5, -1}));
        for (const char* name : {"dem.asc", "dem.flt"}) {
            SCOPED_TRACE(name);
            load(name);
            EXPECT_EQ(grid.nRows, 2);
            EXPECT_EQ(grid.nCols, 3);
            EXPECT_EQ(grid.minx, c.minx);
            EXPECT_EQ(grid.miny, c.miny);
            EXPECT_EQ(grid.cellsize, 10.0);
            EXPECT_EQ(grid.hasNODATA, c.nodata);
            if (c.nodata) {
                EXPECT_EQ(grid.NODATAval, -1.0f);
            }
            EXPECT_EQ(grid.rows[1][0], 1.0f);
            EXPECT_EQ(grid.rows[0][2], -1.0f);
            freeRaster(grid);
        }
    }
}

TEST_F(Raster, ClassicHeaderKnowsByteorderAnywhere) {
    fixture::write_text("dem.hdr", "byteorder MSBFIRST\nncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                   "NODATA_value -1\n");
    fixture::write_file("dem.flt", floats({-1, 2.5f}, true));
    load("dem.flt");
    EXPECT_EQ(grid.mapping, nullptr);  // big-endian cells are read and swapped
    EXPECT_EQ(grid.rows[0][0], -1.0f);
    EXPECT_EQ(grid.rows[0][1], 2.5f);
    EXPECT_TRUE(grid.hasNODATA);
    EXPECT_EQ(grid.NODATAval, -1.0f);
}

TEST_F(Raster, RefusedHeaderKeywords) {
    struct Case {
        const char* header;
        const char* message;  // %s: the file read
    };
    const Case cases[] = {
        {"ncols 3\nnrows 2\nNCOLS 3\nyllcorner 0\ncellsize 1\n",
         "\nRaster file %s: keyword NCOLS gives the number of columns a second time\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nyllcenter 0\n",
         "\nRaster file %s: keyword yllcenter gives the corner's y a second time\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 1\ncellsize 1\n",
         "\nRaster file %s: keyword cellsize gives the cell size a second time\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 1\ndx 1\n",
         "\nRaster file %s: keyword dx gives the cell size a second time\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\nNODATA_value -1\nnodata -1\n",
         "\nRaster file %s: keyword nodata gives the no-data value a second time\n"},
        {"nrows 2\nzeilen 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n",
         "\nRaster file %s: keyword zeilen stands in the place of the number of rows, which is given already\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 1\ndy 2\n",
         "\nRaster header %s: dy 2 is not supported (cells must be square: dx and dy must be equal)\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndy 1\nNODATA_value -1\n",
         "\nRaster file %s: dy is given without dx\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx 0\ndy 0\n",
         "\nRaster file %s: cell size (0) should be a positive number\n"},
        {"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\nNODATA_value -1\n",
         "\nRaster file %s ends before its header is complete\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        char message[512];
        fixture::write_text("dem.asc", std::string(c.header) + "1 2 3\n4 5 6\n");
        std::snprintf(message, sizeof message, c.message, "dem.asc");
        refused("dem.asc", message);
        fixture::write_text("dem.hdr", c.header);
        fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5, 6}));
        std::snprintf(message, sizeof message, c.message, "dem.hdr");
        refused("dem.flt", message);
    }
    // In a classic header a keyword twice is refused past the six places too; other keywords
    // there are not read.
    fixture::write_text("dem.hdr", asc_header("3", "2") + "nbits 32\nNROWS 2\n");
    refused("dem.flt", "\nRaster file dem.hdr: keyword NROWS gives the number of rows a second time\n");
}

// Cells square to within rounding, as other software writes 3 by 3, are read as GDAL's ASCII
// export writes them: of the width. A relative difference of 1e-9 or more stays oblong.
TEST_F(Raster, CellsSquareToWithinRounding) {
    const struct {
        const char* width;
        const char* height;
        double cellsize;  // 0: refused
    } cases[] = {
        {"3.0000000000001", "2.9999999999999", 3.0000000000001},
        {"2.9999999999999", "3.0000000000001", 2.9999999999999},
        {"1000.0000005", "999.9999996", 1000.0000005},
        {"3", "3.000000004", 0},
        {"3", "3.00000001", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " by " + c.height);
        const std::string pairs = std::string("ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ndx ") + c.width +
                                  "\ndy " + c.height + "\n";
        fixture::write_text("dem.asc", pairs + "1 2 3\n4 5 6\n");
        fixture::write_text("dem.hdr", pairs);
        fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5, 6}));
        for (const char* name : {"dem.asc", "dem.flt"}) {
            SCOPED_TRACE(name);
            const std::string file = std::string(name) == "dem.asc" ? "dem.asc" : "dem.hdr";
            if (c.cellsize == 0) {
                refused(name, "\nRaster header " + file + ": dy " + c.height +
                                  " is not supported (cells must be square: dx and dy must be equal)\n");
                continue;
            }
            load(name);
            EXPECT_EQ(grid.cellsize, c.cellsize);
            EXPECT_EQ(grid.miny, 0.0);
            freeRaster(grid);
        }
        // GDAL's EHdr form: XDIM by YDIM, the rows south of ULYMAP by YDIM.
        fixture::write_text("dem.hdr", std::string("NROWS 2\nNCOLS 3\nULXMAP 0\nULYMAP 100\nXDIM ") + c.width +
                                           "\nYDIM " + c.height + "\n");
        if (c.cellsize == 0) {
            refused("dem.flt", std::string("\nRaster header dem.hdr: YDIM ") + c.height +
                                   " is not supported (cells must be square: XDIM and YDIM must be equal)\n");
            continue;
        }
        load("dem.flt");
        EXPECT_EQ(grid.cellsize, c.cellsize);
        EXPECT_DOUBLE_EQ(grid.miny, 100 + std::strtod(c.height, nullptr) / 2 - 2 * std::strtod(c.height, nullptr));
        freeRaster(grid);
    }
}

// ---------------------------------------------------------------------------------------------
// A NaN no-data value; headers of five pairs; rows without columns
// ---------------------------------------------------------------------------------------------

TEST_F(Raster, NaNNoDataValue) {
    const std::string nanLine = "NODATA value                nan\n\n";
    fixture::write_text("dem.asc", asc_header("3", "1", "0", "0", "1", "nan") + "nan 1 -9999\n");
    std::string out = load("dem.asc");
    EXPECT_NE(out.find("Cellsize                   1.000000\n" + nanLine), std::string::npos) << out;
    EXPECT_TRUE(grid.hasNODATA);
    EXPECT_TRUE(isNodata(grid, grid.rows[0][0]));
    EXPECT_FALSE(isNodata(grid, grid.rows[0][1]));
    EXPECT_FALSE(isNodata(grid, grid.rows[0][2]));
    freeRaster(grid);

    fixture::write_text("dem.hdr", asc_header("3", "1", "0", "0", "1", "NaN"));
    fixture::write_file("dem.flt", floats({NAN, 1, -9999}));
    out = load("dem.flt");
    EXPECT_NE(out.find("Cellsize                   1.000\n" + nanLine), std::string::npos) << out;
    EXPECT_TRUE(isNodata(grid, grid.rows[0][0]));
    EXPECT_FALSE(isNodata(grid, grid.rows[0][2]));
}

TEST_F(Raster, HeadersOfFivePairs) {
    fixture::write_text("dem.hdr", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n");
    fixture::write_file("dem.flt", floats({-9999, 3}));
    EXPECT_EQ(load("dem.flt"), FLT_1_BY_2_HEAD + NO_NODATA + flt_opening() + progress("Raster", {100}));
    EXPECT_FALSE(grid.hasNODATA);
    EXPECT_FALSE(isNodata(grid, grid.rows[0][0]));
    freeRaster(grid);
    for (const char* counts : {"ncols 0\nnrows 5\n", "ncols 7\nnrows 0\n"}) {
        fixture::write_text("dem.asc", std::string(counts) + "xllcorner 0\nyllcorner 0\ncellsize 1\n");
        load("dem.asc");
        EXPECT_EQ(grid.rows, nullptr) << counts;
        EXPECT_FALSE(grid.hasNODATA) << counts;
        freeRaster(grid);
    }
}

TEST_F(Raster, RowsWithoutColumnsReport) {
    // Rows, then the figures of the ASCII grid and of the binary grid.
    const struct {
        int rows;
        std::vector<int> asc, flt;
    } cases[] = {
        {1, {100}, {100}},
        {15, {100}, kFifteen},
        {60, kSixty, kTen},
        {1000, kFifty, kTen},
    };
    for (const auto& c : cases) {
        const int rows = c.rows;
        SCOPED_TRACE(rows);
        fixture::write_text("dem.asc", asc_header("0", std::to_string(rows)));
        std::string out = load("dem.asc");
        EXPECT_EQ(out.substr(out.find(asc_opening()) + asc_opening().size()), progress("raster", c.asc));
        EXPECT_EQ(grid.rows, nullptr);
        EXPECT_EQ(grid.nRows, rows);
        freeRaster(grid);
        fixture::write_text("dem.hdr", asc_header("0", std::to_string(rows)));
        fixture::write_file("dem.flt", {});
        out = load("dem.flt");
        EXPECT_EQ(out.substr(out.find(flt_opening()) + flt_opening().size()), progress("Raster", c.flt));
        EXPECT_EQ(grid.rows, nullptr);
        freeRaster(grid);
    }
}

// ---------------------------------------------------------------------------------------------
// The binary grid mapped, not read
// ---------------------------------------------------------------------------------------------

// Whether this process has dem.flt in the current folder mapped.
bool grid_is_mapped() {
    const fixture::Bytes maps = fixture::read_file("/proc/self/maps");
    const std::string text(maps.begin(), maps.end());
    return text.find((std::filesystem::current_path() / "dem.flt").string() + "\n") != std::string::npos;
}

TEST_F(Raster, BinaryGridIsMappedAndReleased) {
    fixture::write_text("dem.hdr", asc_header("3", "2"));
    fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5, 6}));
    load("dem.flt");
    ASSERT_NE(grid.mapping, nullptr);
    EXPECT_EQ(grid.mappingBytes, 24u);
    EXPECT_TRUE(grid_is_mapped());
    EXPECT_EQ(grid.rows[1], static_cast<float*>(grid.mapping));
    EXPECT_EQ(grid.rows[0], static_cast<float*>(grid.mapping) + 3);
    freeRaster(grid);
    EXPECT_EQ(grid.mapping, nullptr);
    EXPECT_EQ(grid.mappingBytes, 0u);
    EXPECT_FALSE(grid_is_mapped());

    // A second grid loaded while one is mapped is read, with the same cells.
    load("dem.flt");
    ::Raster other;
    printed([&] { readRaster("dem.flt", other); });
    EXPECT_EQ(other.mapping, nullptr);
    EXPECT_EQ(other.rows[0][2], 6.0f);
    EXPECT_EQ(other.rows[1][0], 1.0f);
    freeRaster(other);
    EXPECT_TRUE(grid_is_mapped());
}

// A grid file cut short under a mapped grid: the next look-up ends the process with one
// message naming the raster, status 255, and the registered output removed.
TEST_F(Raster, GridCutShortWhileMapped) {
    fixture::write_text("dem.hdr", asc_header("1024", "2"));
    fixture::write_file("dem.flt", floats(std::vector<float>(2048, 1.5f)));
    fixture::write_text("out.las", "partial");
    expect_fatal(
        [&] {
            readRaster("dem.flt", grid);
            register_output("out.las");
            ASSERT_EQ(truncate("dem.flt", 4096), 0);
            volatile float north = grid.rows[1][1023];  // the file's first page is still there
            volatile float south = grid.rows[0][1023];  // past the end of the file now
            (void)north;
            (void)south;
        },
        "\rFloating point raster file dem.flt\n"
        "Rows                       2\n"
        "Columns                 1024\n"
        "SW corner X             1000.00\n"
        "SW corner Y             2000.00\n"
        "Cellsize                  10.000\n"
        "NODATA value           -9999.00\n\n" +
            flt_opening() + progress("Raster", {100}) +
            "\nFailed to read dem.flt: the raster file became shorter or unreadable while the run used it\n");
    EXPECT_FALSE(std::filesystem::exists("out.las"));
}

TEST_F(Raster, FreeRasterLeavesItEmpty) {
    fixture::write_text("dem.asc", asc_header("2", "2") + "1 2 3 4\n");
    load("dem.asc");
    freeRaster(grid);
    EXPECT_EQ(grid.rows, nullptr);
    freeRaster(grid);  // a second release is harmless
}

}  // namespace
