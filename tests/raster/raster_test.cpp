// The raster readers: cell placement, the description and progress bytes, the progress step,
// the no-data value, cell-centre origins, byte order, and the refusals of rasters that cannot
// be right. Grids are written here as text and as raw float bytes.
#include "slabsift.h"
#include "las_bytes.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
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
        name_ = name;
        char* argv[] = {const_cast<char*>("Slabsift"), name_.data(), nullptr};
        return printed([&] { readRaster(argv, grid); });
    }

    void refused(const std::string& name, const std::string& expected) {
        name_ = name;
        expect_fatal(
            [&] {
                char* argv[] = {const_cast<char*>("Slabsift"), name_.data(), nullptr};
                readRaster(argv, grid);
            },
            expected);
    }

private:
    std::string name_;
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

// The description readRaster prints, from its documented formats; nodata NaN prints "none".
std::string description(bool ascii, const std::string& name, int rows, int cols, double x, double y, double cell,
                        double nodata) {
    char buf[1024];
    std::string s = (ascii ? "\rASCII Raster file " : "\rFloating point raster file ") + name + "\n";
    std::snprintf(buf, sizeof buf, "Rows         %15d\nColumns      %15d\nSW corner X  %18.2f\nSW corner Y  %18.2f\n",
                  rows, cols, x, y);
    s += buf;
    std::snprintf(buf, sizeof buf, ascii ? "Cellsize     %22.6f\n" : "Cellsize     %19.3f\n", cell);
    s += buf;
    if (std::isnan(nodata)) std::snprintf(buf, sizeof buf, "NODATA value %18s\n\n", "none");
    else std::snprintf(buf, sizeof buf, "NODATA value %18.2f\n\n", nodata);
    return s + buf;
}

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
              description(true, "dem.asc", 3, 4, 1000, 2000, 10, -9999) +
                  asc_opening() + progress("raster", {100}));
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
              description(false, "dem.flt", 2, 3, -12.5, 7.25, 0.5, -1) +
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
// figure is 100 minus the whole steps still ahead times 2 (or 10), never below 0. The figures
// each row count must print are written out.
// ---------------------------------------------------------------------------------------------

// The fifty figures of an ASCII grid whose row count is a multiple of 50, and the ten of a
// binary grid whose row count is a multiple of 10.
const std::vector<int> kFifty = {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94, 96, 98, 100};
const std::vector<int> kTen = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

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
        {60, joined(std::vector<int>(10, 0), kFifty)},  // step 1: ten whole steps more than 50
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
        {15, {0, 0, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},  // step 1: five steps more than 10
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
    };
    const Case cases[] = {
        {"-9999", -9999.0f}, {"-99.5", -99.5f}, {"-3.4028234663852886e+38", -FLT_MAX}, {"-3.4028235e+38", -FLT_MAX},
        {"1e-3", 1e-3f},     {"+7.25", 7.25f},
    };
    for (const Case& c : cases) {
        // The first cell holds the no-data text itself: a no-data value read as an integer
        // would leave the rest of the token to become the first cell.
        fixture::write_text("dem.asc", asc_header("2", "1", "0", "0", "1", c.text) + c.text + " 7\n");
        EXPECT_EQ(load("dem.asc"), description(true, "dem.asc", 1, 2, 0, 0, 1, c.value) + asc_opening() +
                                       progress("raster", {100}))
            << c.text;
        EXPECT_EQ(grid.NODATAval, c.value) << c.text;
        EXPECT_EQ(grid.rows[0][0], c.value) << c.text;
        EXPECT_EQ(grid.rows[0][1], 7.0f) << c.text;
        freeRaster(grid);

        fixture::write_text("dem.hdr", asc_header("2", "1", "0", "0", "1", c.text));
        fixture::write_file("dem.flt", floats({c.value, 7}));
        EXPECT_EQ(load("dem.flt"), description(false, "dem.flt", 1, 2, 0, 0, 1, c.value) + flt_opening() +
                                       progress("Raster", {100}))
            << c.text;
        EXPECT_EQ(grid.NODATAval, c.value) << c.text;
        freeRaster(grid);
    }
}

TEST_F(Raster, GridsWithoutANoDataPair) {
    // The sixth token of this ASCII grid is a number: its first cell.
    fixture::write_text("dem.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n-9999 3\n");
    EXPECT_EQ(load("dem.asc"), description(true, "dem.asc", 1, 2, 0, 0, 1, NAN) + asc_opening() +
                                   progress("raster", {100}));
    EXPECT_TRUE(std::isnan(grid.NODATAval));
    EXPECT_EQ(grid.rows[0][0], -9999.0f);
    EXPECT_EQ(grid.rows[0][1], 3.0f);
    freeRaster(grid);

    fixture::write_text("dem.hdr", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nbyteorder MSBFIRST\n");
    fixture::write_file("dem.flt", floats({-9999, 3}, true));
    EXPECT_EQ(load("dem.flt"), description(false, "dem.flt", 1, 2, 0, 0, 1, NAN) + flt_opening() +
                                   progress("Raster", {100}));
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
    EXPECT_EQ(load("dem.asc"), description(true, "dem.asc", 1, 1, 4999999.75, -0.1, 0.3, -9999) + asc_opening() +
                                   progress("raster", {100}));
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
        uint64_t seed = 12345;
        auto next = [&seed] { return (seed = seed * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
        const int cols = 1000, rows = 600;
        std::vector<std::string> tokens;
        std::string text = asc_header(std::to_string(cols), std::to_string(rows));
        for (int k = 0; k < cols * rows; ++k) {
            std::string t;
            if (next() % mix.oddEvery == 0) {
                t = odd[next() % odd.size()];
            } else {  // a plain decimal: a point anywhere or none, a sign or none
                const int digits = 1 + static_cast<int>(next() % mix.maxDigits);
                const int point = static_cast<int>(next() % (digits + 2));
                if (next() % 3 == 0) t += '-';
                for (int d = 0; d < digits; ++d) {
                    if (d == point) t += '.';
                    t += static_cast<char>('0' + next() % 10);
                }
            }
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

TEST_F(Raster, RefusedNames) {
    fixture::write_text("dem.FLT", "");
    fixture::write_text("dem.Asc", "");
    refused("dem.FLT", "\nFile extension of dem.FLT should be either \"asc\" or  \"flt\"\n");
    refused("dem.Asc", "\nFile extension of dem.Asc should be either \"asc\" or  \"flt\"\n");
    refused("gone.asc", "Failed to open file gone.asc for reading\n");
    refused("gone.flt", "Failed to open file gone.hdr for reading\n");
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
    const std::string desc = description(true, "dem.asc", 2, 3, 1000, 2000, 10, -9999);
    fixture::write_text("dem.asc", asc_header("3", "2") + "1 2 3\n4 5 six\n");
    refused("dem.asc", desc + asc_opening() + "\nRaster file dem.asc: the cell at row 2, column 3 (six) is not a number\n");
    fixture::write_text("dem.asc", asc_header("3", "2") + "1 2 3\n4 5          \n");
    refused("dem.asc", desc + asc_opening() + "\nRaster file dem.asc ends at row 2, column 3, before its last cell\n");
    // Six cells need at least twelve bytes after the header: two a cell.
    fixture::write_text("dem.asc", asc_header("3", "2") + "1 2 3 4\n");
    refused("dem.asc", desc + "\nRaster file dem.asc is too short for 2 rows of 3 cells\n");
    // A header that claims a grid of 16 GiB is refused without trying to allocate it.
    fixture::write_text("dem.asc", asc_header("65536", "65536") + "1 2 3 4\n");
    refused("dem.asc", description(true, "dem.asc", 65536, 65536, 1000, 2000, 10, -9999) +
                           "\nRaster file dem.asc is too short for 65536 rows of 65536 cells\n");
}

TEST_F(Raster, RefusedBinaryGrids) {
    const std::string desc = description(false, "dem.flt", 2, 3, 1000, 2000, 10, -9999);
    fixture::write_text("dem.hdr", asc_header("3", "2"));
    fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5}));
    refused("dem.flt", desc + "\nRaster file dem.flt holds 20 bytes; 2 rows of 3 4-byte cells need 24\n");
    fixture::write_file("dem.flt", floats({1, 2, 3, 4, 5, 6, 7}));
    refused("dem.flt", desc + "\nRaster file dem.flt holds 28 bytes; 2 rows of 3 4-byte cells need 24\n");
    fixture::write_text("dem.hdr", asc_header("65536", "65536"));
    refused("dem.flt", description(false, "dem.flt", 65536, 65536, 1000, 2000, 10, -9999) +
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

TEST_F(Raster, FreeRasterLeavesItEmpty) {
    fixture::write_text("dem.asc", asc_header("2", "2") + "1 2 3 4\n");
    load("dem.asc");
    freeRaster(grid);
    EXPECT_EQ(grid.rows, nullptr);
    freeRaster(grid);  // a second release is harmless
}

}  // namespace
