// The raster readers on headers and text written the way other software writes them: GDAL's
// EHdr header beside a binary float grid, the classic six-pair header, and the layouts real
// writers produce (CR LF, tabs, wrapped rows, upper-case keywords, 1.5e2). Each grid is loaded
// through readRaster() and compared cell by cell and by the description it prints.
#include "las_bytes.h"
#include "raster.h"
#include "selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using fixture::Bytes;
using Rows = std::vector<std::vector<float>>;

// A 2 x 3 grid as it lies in a file: the north row first. -9999 is the no-data cell.
const Rows kCells = {{1.5f, 2.25f, -9999.0f}, {150.0f, -0.5f, 7.0f}};
const float kNone = std::numeric_limits<float>::quiet_NaN();

Bytes float_cells(const Rows& rows, bool bigEndian) {
    Bytes b;
    for (const auto& row : rows)
        for (float v : row) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            fixture::put<uint32_t>(b, b.size(), bigEndian ? __builtin_bswap32(bits) : bits);
        }
    return b;
}

// A fresh folder per test: CTest runs the cases as separate processes, side by side.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = ::testing::TempDir() + "slabsift_raster_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return path + "/" + name; }
};

// What readRaster() leaves behind, with everything it printed.
struct Loaded {
    int32_t rows = 0, cols = 0;
    double minx = 0, miny = 0, cellsize = 0;
    float nodata = 0;
    Rows cells;  // north row first, as in the file
    std::string printed;
};

Loaded load(const std::string& name) {
    Raster grid;
    ::testing::internal::CaptureStdout();
    readRaster(name.c_str(), grid);
    std::fflush(stdout);
    Loaded g;
    g.printed = ::testing::internal::GetCapturedStdout();
    g.rows = grid.nRows;
    g.cols = grid.nCols;
    g.minx = grid.minx;
    g.miny = grid.miny;
    g.cellsize = grid.cellsize;
    g.nodata = grid.NODATAval;
    for (int32_t r = grid.nRows - 1; r >= 0; --r) g.cells.emplace_back(grid.rows[r], grid.rows[r] + grid.nCols);
    freeRaster(grid);
    return g;
}

bool same_float(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

bool same_cells(const Rows& a, const Rows& b) {
    if (a.size() != b.size()) return false;
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r].size() != b[r].size()) return false;
        for (size_t c = 0; c < a[r].size(); ++c)
            if (!same_float(a[r][c], b[r][c])) return false;
    }
    return true;
}

// The 2 x 3 test grid, loaded with the given georeference and no-data value.
void expect_test_grid(const Loaded& g, double minx, double miny, double cellsize, float nodata) {
    EXPECT_EQ(g.rows, 2);
    EXPECT_EQ(g.cols, 3);
    EXPECT_EQ(g.minx, minx);
    EXPECT_EQ(g.miny, miny);
    EXPECT_EQ(g.cellsize, cellsize);
    EXPECT_TRUE(same_float(g.nodata, nodata)) << g.nodata;
    EXPECT_TRUE(same_cells(g.cells, kCells));
}

void expect_same_load(const Loaded& got, const Loaded& want) {
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.cols, want.cols);
    EXPECT_EQ(got.minx, want.minx);
    EXPECT_EQ(got.miny, want.miny);
    EXPECT_EQ(got.cellsize, want.cellsize);
    EXPECT_TRUE(same_float(got.nodata, want.nodata)) << got.nodata << " vs " << want.nodata;
    EXPECT_TRUE(same_cells(got.cells, want.cells));
    EXPECT_EQ(got.printed, want.printed);
}

// The refusal's message, printed on the standard output, is what the child process shows.
void load_with_stdout_on_stderr(const std::string& name) {
    dup2(2, 1);
    Raster grid;
    readRaster(name.c_str(), grid);
}

// ---------------------------------------------------------------------------------------------
// GDAL's EHdr header: keywords in any case and order, read into the same grid as the classic
// header that describes it.
// ---------------------------------------------------------------------------------------------

struct EhdrCase {
    const char* name;
    std::string ehdr;
    std::string classic;  // the same grid in the six-pair form
    bool bigEndian;
    double minx, miny, cellsize;
    float nodata;
};

// As gdal_translate -of EHdr -ot Float32 writes it, for 2 rows of 3 cells of 6 units whose
// upper-left cell is centred on (635997, 849501).
const std::string kGdalHeader =
    "BYTEORDER      I\nLAYOUT         BIL\nNROWS          2\nNCOLS          3\nNBANDS         1\n"
    "NBITS          32\nBANDROWBYTES   12\nTOTALROWBYTES  12\nPIXELTYPE      FLOAT\n"
    "ULXMAP         635997\nULYMAP         849501\nXDIM           6\nYDIM           6\n"
    "NODATA         -9999\n";
const std::string kClassicHeader =
    "ncols 3\nnrows 2\nxllcorner 635994\nyllcorner 849492\ncellsize 6\nNODATA_value -9999\n";

const EhdrCase kEhdrCases[] = {
    {"as_gdal_writes_it", kGdalHeader, kClassicHeader, false, 635994, 849492, 6, -9999.0f},
    {"any_case_any_order",
     "ydim 6\nXdim 6\nnodata -9999\nUlYmAp 849501\nulxmap 635997\nSKIPBYTES 0\npixeltype float\n"
     "nbits 32\nNcols 3\nnBands 1\nnrows 2\nlayout bil\nbyteorder L\n",
     kClassicHeader, false, 635994, 849492, 6, -9999.0f},
    {"big_endian",
     "BYTEORDER M\nNROWS 2\nNCOLS 3\nULXMAP 635997\nULYMAP 849501\nXDIM 6\nYDIM 6\nNODATA -9999\n",
     kClassicHeader + "byteorder MSBFIRST\n", true, 635994, 849492, 6, -9999.0f},
    {"only_the_needed_keywords_no_nodata",
     "NROWS 2\nNCOLS 3\nULXMAP 635997\nULYMAP 849501\nXDIM 6\nYDIM 6\n",
     "ncols 3\nnrows 2\nxllcorner 635994\nyllcorner 849492\ncellsize 6\nbyteorder LSBFIRST\n", false,
     635994, 849492, 6, kNone},
    {"half_unit_cells_and_float_lowest_nodata",
     "NROWS 2\nNCOLS 3\nULXMAP 4999999.75\nULYMAP 100.25\nXDIM 0.5\nYDIM 0.5\n"
     "NODATA -3.4028234663852886e+38\n",
     "ncols 3\nnrows 2\nxllcorner 4999999.5\nyllcorner 99.5\ncellsize 0.5\n"
     "NODATA_value -3.4028234663852886e+38\n",
     false, 4999999.5, 99.5, 0.5, std::numeric_limits<float>::lowest()},
};

class EhdrHeader : public ::testing::TestWithParam<EhdrCase> {};

TEST_P(EhdrHeader, LoadsTheGridTheClassicHeaderDescribes) {
    const EhdrCase& c = GetParam();
    TempDir dir;
    fixture::write_file(dir.file("dem.flt"), float_cells(kCells, c.bigEndian));

    fixture::write_text(dir.file("dem.hdr"), c.ehdr);
    const Loaded ehdr = load(dir.file("dem.flt"));
    expect_test_grid(ehdr, c.minx, c.miny, c.cellsize, c.nodata);

    fixture::write_text(dir.file("dem.hdr"), c.classic);
    expect_same_load(ehdr, load(dir.file("dem.flt")));
}

INSTANTIATE_TEST_SUITE_P(Forms, EhdrHeader, ::testing::ValuesIn(kEhdrCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Replaces a keyword's line of kGdalHeader, or appends one; a value of nullptr removes the
// line, an empty value leaves the keyword alone on it.
std::string gdal_header_with(const char* keyword, const char* value) {
    std::string out;
    bool found = false;
    size_t at = 0;
    while (at < kGdalHeader.size()) {
        const size_t eol = kGdalHeader.find('\n', at);
        const std::string line = kGdalHeader.substr(at, eol - at);
        at = eol + 1;
        if (line.compare(0, std::strlen(keyword), keyword) == 0 && line[std::strlen(keyword)] == ' ') {
            found = true;
            if (value != nullptr) out += std::string(keyword) + (*value ? " " : "") + value + "\n";
        } else {
            out += line + "\n";
        }
    }
    if (!found && value != nullptr) out += std::string(keyword) + (*value ? " " : "") + value + "\n";
    return out;
}

struct EhdrRefusal {
    const char* name;
    const char* keyword;
    const char* value;    // nullptr: the keyword is left out; "": it has no value
    const char* message;  // printf format of the message; %s is the header's name
};

const EhdrRefusal kEhdrRefusals[] = {
    {"two_bands", "NBANDS", "2", "\nRaster header %s: NBANDS 2 is not supported (one band only)\n"},
    {"sixteen_bits", "NBITS", "16", "\nRaster header %s: NBITS 16 is not supported (32-bit cells only)\n"},
    {"integer_cells", "PIXELTYPE", "SIGNEDINT",
     "\nRaster header %s: PIXELTYPE SIGNEDINT is not supported (FLOAT cells only)\n"},
    {"skipped_bytes", "SKIPBYTES", "4",
     "\nRaster header %s: SKIPBYTES 4 is not supported (the grid must start at its first byte)\n"},
    {"band_row_bytes", "BANDROWBYTES", "16",
     "\nRaster header %s: BANDROWBYTES 16 is not supported (a row must be its columns x 4 bytes)\n"},
    {"total_row_bytes", "TOTALROWBYTES", "24",
     "\nRaster header %s: TOTALROWBYTES 24 is not supported (a row must be its columns x 4 bytes)\n"},
    {"cells_not_square", "YDIM", "5",
     "\nRaster header %s: YDIM 5 is not supported (cells must be square: XDIM and YDIM must be equal)\n"},
    {"unknown_byte_order", "BYTEORDER", "X", "\nRaster header %s: byte order X is neither MSBFIRST nor LSBFIRST\n"},
    {"no_row_count", "NROWS", nullptr, "\nRaster header %s lacks the keyword NROWS\n"},
    {"no_corner", "ULYMAP", nullptr, "\nRaster header %s lacks the keyword ULYMAP\n"},
    {"zero_cell_size", "XDIM", "0", "\nRaster file %s: cell size (0) should be a positive number\n"},
    {"keyword_without_value", "SKIPBYTES", "", "\nRaster header %s: a keyword lacks its value\n"},
    {"value_missing_before_the_corner", "NBANDS", "", "\nRaster header %s: a keyword lacks its value\n"},
};

class EhdrRefused : public ::testing::TestWithParam<EhdrRefusal> {};

TEST_P(EhdrRefused, NamesTheHeaderAndExitsWithMinusOne) {
    const EhdrRefusal& c = GetParam();
    TempDir dir;
    fixture::write_file(dir.file("dem.flt"), float_cells(kCells, false));
    const std::string header = dir.file("dem.hdr");
    fixture::write_text(header, gdal_header_with(c.keyword, c.value));
    std::vector<char> message(std::strlen(c.message) + header.size() + 1);
    std::snprintf(message.data(), message.size(), c.message, header.c_str());
    EXPECT_EXIT(load_with_stdout_on_stderr(dir.file("dem.flt")), ::testing::ExitedWithCode(255),
                ::testing::HasSubstr(message.data()));
}

INSTANTIATE_TEST_SUITE_P(Refusals, EhdrRefused, ::testing::ValuesIn(kEhdrRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Corners from a cell's centre: GDAL's ULXMAP and ULYMAP, and an ASCII grid's xllcenter and
// yllcenter, give the corner that the grid's corner form states, to the last bit.
// ---------------------------------------------------------------------------------------------

struct CornerCase {
    const char* xllcorner;
    const char* yllcorner;
    const char* cellsize;
    int rows;
    // What gdal_translate -of EHdr (GDAL 3.6) printed for the grid converted from its ASCII form.
    const char* ulxmap;
    const char* ulymap;
    const char* dim;
    // The centre of the lower-left cell, as a writer that gives centres prints it.
    const char* xllcenter;
    const char* yllcenter;
    double minx, miny;  // the corner texts' doubles
};

// Grids of 2 columns. Summed in doubles, the centre forms miss the corner by a unit in the last
// place: the first case's ULYMAP gave 3850969.0000000005, and of the others every one misses in
// x, in y or in both, from one form or the other.
const CornerCase kCorners[] = {
    {"500000.0", "3850969.0", "0.2", 2474, "500000.1", "3851463.7", "0.2", "500000.1", "3850969.1", 500000.0, 3850969.0},
    {"461916.38", "3301698.35", "0.01", 445, "461916.385", "3301702.795", "0.01", "461916.385", "3301698.355",
     461916.38, 3301698.35},
    {"713426.06", "3247603.92", "0.01", 1878, "713426.065", "3247622.695", "0.01", "713426.065", "3247603.925",
     713426.06, 3247603.92},
    {"323291.34", "4716936.92", "0.05", 2422, "323291.365", "4717057.995", "0.05", "323291.365", "4716936.945",
     323291.34, 4716936.92},
    {"509569.52", "4081371.77", "0.05", 4726, "509569.545", "4081608.045", "0.05", "509569.545", "4081371.795",
     509569.52, 4081371.77},
    {"486198.77", "4095488.93", "0.1", 564, "486198.82", "4095545.28", "0.1", "486198.82", "4095488.98", 486198.77,
     4095488.93},
    {"532800.93", "4846882.77", "0.1", 3012, "532800.98", "4847183.92", "0.1", "532800.98", "4846882.82", 532800.93,
     4846882.77},
    {"509061.41", "4514281.86", "0.2", 1295, "509061.51", "4514540.76", "0.2", "509061.51", "4514281.96", 509061.41,
     4514281.86},
    {"470061.18", "3700356.78", "0.2", 4118, "470061.28", "3701180.28", "0.2", "470061.28", "3700356.88", 470061.18,
     3700356.78},
    {"589947.60", "3912410.66", "0.7", 816, "589947.95", "3912981.51", "0.7", "589947.95", "3912411.01", 589947.60,
     3912410.66},
    {"796547.97", "4643849.57", "0.7", 2381, "796548.32", "4645515.92", "0.7", "796548.32", "4643849.92", 796547.97,
     4643849.57},
    {"-90.6212642", "36.8486319", "1e-7", 1837, "-90.62126415", "36.84881555", "1e-07", "-90.62126415",
     "36.84863195", -90.6212642, 36.8486319},
    {"-101.9114230", "47.0035894", "1e-7", 4117, "-101.91142295", "47.00400105", "1e-07", "-101.91142295",
     "47.00358945", -101.9114230, 47.0035894},
};

// The grid's corner, and how many of two points the pass keeps: one on the corner itself (the
// south-west edge of row 0, column 0), one on the upper-left cell's centre. Every cell is 1 and
// both points lie at z = 1.
struct CornerLoad {
    double minx = 0, miny = 0;
    size_t kept = 0;
};

CornerLoad load_corner(const std::string& name, double ulx, double uly) {
    Raster grid;
    ::testing::internal::CaptureStdout();
    readRaster(name.c_str(), grid);
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    CornerLoad got{grid.minx, grid.miny, 0};
    const double x[2] = {grid.minx, ulx}, y[2] = {grid.miny, uly};
    for (int k = 0; k < 2; ++k) {
        Bytes record = fixture::record(0, 0, 100, 1, 20);
        const Selection at{1.0, 1.0, 0.01, x[k], y[k], 0.0, -0.25, 0.25};
        SelectionCounts counts;
        got.kept += selectRecords(grid, at, record.data(), 1, record.size(), counts, PassKernel::scalar);
    }
    freeRaster(grid);
    return got;
}

std::string gdal_line(const char* keyword, const std::string& value) {
    std::string line = keyword;
    line.resize(15, ' ');
    return line + value + "\n";
}

std::ostream& operator<<(std::ostream& out, const CornerCase& c) {
    return out << c.xllcorner << " " << c.yllcorner << " cell " << c.cellsize << ", " << c.rows << " rows";
}

class CentreCorner : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CentreCorner, EveryFormGivesTheCornerAndSelectsAlike) {
    const CornerCase& c = GetParam();
    TempDir dir;
    std::string cells;
    for (int r = 0; r < c.rows; ++r) cells += "1 1\n";
    auto asc = [&](const char* kind, const char* x, const char* y) {
        return "ncols 2\nnrows " + std::to_string(c.rows) + "\nxll" + kind + " " + x + "\nyll" + kind + " " + y +
               "\ncellsize " + c.cellsize + "\nNODATA_value -9999\n" + cells;
    };
    fixture::write_text(dir.file("corner.asc"), asc("corner", c.xllcorner, c.yllcorner));
    fixture::write_text(dir.file("centre.asc"), asc("center", c.xllcenter, c.yllcenter));
    fixture::write_file(dir.file("dem.flt"), float_cells(Rows(c.rows, {1.0f, 1.0f}), false));
    fixture::write_text(dir.file("dem.hdr"),
                        gdal_line("BYTEORDER", "I") + gdal_line("LAYOUT", "BIL") +
                            gdal_line("NROWS", std::to_string(c.rows)) + gdal_line("NCOLS", "2") +
                            gdal_line("NBANDS", "1") + gdal_line("NBITS", "32") + gdal_line("BANDROWBYTES", "8") +
                            gdal_line("TOTALROWBYTES", "8") + gdal_line("PIXELTYPE", "FLOAT") +
                            gdal_line("ULXMAP", c.ulxmap) + gdal_line("ULYMAP", c.ulymap) + gdal_line("XDIM", c.dim) +
                            gdal_line("YDIM", c.dim) + gdal_line("NODATA", "-9999"));
    const double ulx = std::strtod(c.ulxmap, nullptr), uly = std::strtod(c.ulymap, nullptr);
    for (const char* name : {"corner.asc", "centre.asc", "dem.flt"}) {
        const CornerLoad got = load_corner(dir.file(name), ulx, uly);
        EXPECT_EQ(got.minx, c.minx) << name << std::setprecision(17) << " gives x " << got.minx;
        EXPECT_EQ(got.miny, c.miny) << name << std::setprecision(17) << " gives y " << got.miny;
        EXPECT_EQ(got.kept, 2u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(GdalConversions, CentreCorner, ::testing::ValuesIn(kCorners), [](const auto& info) {
    std::string name = std::string(info.param.cellsize) + "_" + std::to_string(info.index);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// ---------------------------------------------------------------------------------------------
// The classic header: six pairs read by position, whatever the keywords say, with or without a
// byteorder pair.
// ---------------------------------------------------------------------------------------------

struct ClassicCase {
    const char* name;
    const char* header;
    bool bigEndian;
    double minx, miny;
    float nodata;
};

const ClassicCase kClassicCases[] = {
    {"six_pairs", "ncols 3\nnrows 2\nxllcorner 635994\nyllcorner 849492\ncellsize 6\nNODATA_value -9999\n",
     false, 635994, 849492, -9999.0f},
    {"byteorder_lsbfirst",
     "ncols 3\nnrows 2\nxllcorner 635994\nyllcorner 849492\ncellsize 6\nNODATA_value -9999\nbyteorder LSBFIRST\n",
     false, 635994, 849492, -9999.0f},
    {"byteorder_msbfirst",
     "NCOLS 3\nNROWS 2\nXLLCORNER 635994\nYLLCORNER 849492\nCELLSIZE 6\nNODATA_VALUE -9999\nBYTEORDER MSBFIRST\n",
     true, 635994, 849492, -9999.0f},
    {"byteorder_in_place_of_nodata",
     "ncols 3\nnrows 2\nxllcorner 635994\nyllcorner 849492\ncellsize 6\nbyteorder M\n", true, 635994, 849492,
     kNone},
    {"misspelt_keywords", "colonnes 3\nlignes 2\nxcoin 635994\nycoin 849492\ntaille 6\nsansvaleur -9999\n",
     false, 635994, 849492, -9999.0f},
    {"cell_centre", "ncols 3\nnrows 2\nxllcenter 635997\nYLLCENTER 849495\ncellsize 6\nNODATA_value -9999\n",
     false, 635994, 849492, -9999.0f},
    {"cell_centre_hexadecimal_and_exponent",
     "ncols 3\nnrows 2\nxllcenter 0x1.368ba00000000p+19\nyllcenter 8494950e-1\ncellsize 60e-1\nNODATA_value -9999\n",
     false, 635994, 849492, -9999.0f},
    {"cell_centre_below_a_double", "ncols 3\nnrows 2\nxllcenter 1e-400\nyllcenter -2e-999\ncellsize 6\nNODATA_value -9999\n",
     false, -3, -3, -9999.0f},
};

class ClassicHeader : public ::testing::TestWithParam<ClassicCase> {};

TEST_P(ClassicHeader, ReadsThePairsByPosition) {
    const ClassicCase& c = GetParam();
    TempDir dir;
    fixture::write_file(dir.file("dem.flt"), float_cells(kCells, c.bigEndian));
    fixture::write_text(dir.file("dem.hdr"), c.header);
    expect_test_grid(load(dir.file("dem.flt")), c.minx, c.miny, 6.0, c.nodata);
}

INSTANTIATE_TEST_SUITE_P(Forms, ClassicHeader, ::testing::ValuesIn(kClassicCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClassicHeaderRefused, UnknownByteOrderNamesTheHeader) {
    TempDir dir;
    fixture::write_file(dir.file("dem.flt"), float_cells(kCells, false));
    const std::string header = dir.file("dem.hdr");
    fixture::write_text(header, kClassicHeader + "byteorder VAX\n");
    EXPECT_EXIT(load_with_stdout_on_stderr(dir.file("dem.flt")), ::testing::ExitedWithCode(255),
                ::testing::HasSubstr("\nRaster header " + header + ": byte order VAX is neither MSBFIRST nor LSBFIRST\n"));
}

// ---------------------------------------------------------------------------------------------
// Text layouts: every layout of every header form loads what its plain layout loads, and
// prints the same description.
// ---------------------------------------------------------------------------------------------

// A value as the plain form writes it and as another writer may spell it.
struct Spelling {
    const char* plain;
    const char* other;
};
struct Pair {
    const char* keyword;
    Spelling value;
};

struct Form {
    const char* name;
    const char* raster;  // the file readRaster() is given; a .flt gets its .hdr beside it
    std::vector<Pair> header;
    std::vector<std::vector<Spelling>> cells;  // for the ASCII grid: kCells, north row first
};

const std::vector<Pair> kAscPairs = {{"ncols", {"3", "3"}},           {"nrows", {"2", "2"}},
                                     {"xllcorner", {"635994", "6.35994e5"}}, {"yllcorner", {"849492", "849492.000"}},
                                     {"cellsize", {"6", "6.0"}},        {"NODATA_value", {"-9999", "-9999.0"}}};

const Form kForms[] = {
    {"ascii_grid", "dem.asc", kAscPairs,
     {{{"1.5", "15e-1"}, {"2.25", "2.250"}, {"-9999", "-9999.0"}},
      {{"150", "1.5e2"}, {"-0.5", "-5E-1"}, {"7", "7.0"}}}},
    {"classic_header", "dem.flt", [] {
         auto pairs = kAscPairs;
         pairs.push_back({"byteorder", {"LSBFIRST", "LSBFIRST"}});
         return pairs;
     }(), {}},
    {"gdal_header", "dem.flt",
     {{"BYTEORDER", {"I", "I"}},       {"LAYOUT", {"BIL", "BIL"}},    {"NROWS", {"2", "2"}},
      {"NCOLS", {"3", "3"}},           {"NBANDS", {"1", "1"}},        {"NBITS", {"32", "32"}},
      {"BANDROWBYTES", {"12", "12"}},  {"TOTALROWBYTES", {"12", "12"}}, {"PIXELTYPE", {"FLOAT", "FLOAT"}},
      {"ULXMAP", {"635997", "6.35997e5"}}, {"ULYMAP", {"849501", "849501.0"}}, {"XDIM", {"6", "6.0"}},
      {"YDIM", {"6", "6e0"}},          {"NODATA", {"-9999", "-9999.0"}}},
     {}},
};

enum class Case { AsWritten, Upper, Lower, Mixed };

struct Layout {
    const char* name;
    const char* eol = "\n";
    const char* blank = " ";  // between a keyword and its value, and between cells
    const char* end = "\n";   // after the last line
    Case keywords = Case::AsWritten;
    bool otherSpellings = false;
    size_t cellsPerLine = 0;  // 0: a row on one line
};

const Layout kLayouts[] = {
    {"windows_line_ends", "\r\n", " ", "\r\n"},
    {"tabs", "\n", "\t"},
    {"several_blanks", "\n", "    "},
    {"no_line_end_at_the_end", "\n", " ", ""},
    {"blank_lines_at_the_end", "\n", " ", "\n\n \n"},
    {"upper_case_keywords", "\n", " ", "\n", Case::Upper},
    {"lower_case_keywords", "\n", " ", "\n", Case::Lower},
    {"mixed_case_keywords", "\n", " ", "\n", Case::Mixed},
    {"numbers_spelt_otherwise", "\n", " ", "\n", Case::AsWritten, true},
    {"all_at_once", "\r\n", "\t ", "", Case::Mixed, true, 2},
};

// Only the ASCII grid has rows to wrap.
const Layout kWrappedRows[] = {
    {"rows_wrapped", "\n", " ", "\n", Case::AsWritten, false, 2},
    {"rows_one_cell_a_line", "\n", " ", "\n", Case::AsWritten, false, 1},
};

std::string with_case(const char* word, Case c) {
    std::string w = word;
    for (size_t k = 0; k < w.size(); ++k) {
        const unsigned char ch = static_cast<unsigned char>(w[k]);
        if (c == Case::Upper || (c == Case::Mixed && k % 2 == 0)) w[k] = static_cast<char>(std::toupper(ch));
        else if (c == Case::Lower || c == Case::Mixed) w[k] = static_cast<char>(std::tolower(ch));
    }
    return w;
}

// The text of the raster (ASCII grid) or of its header, in the given layout.
std::string text_of(const Form& form, const Layout& layout) {
    std::vector<std::string> lines;
    for (const Pair& p : form.header)
        lines.push_back(with_case(p.keyword, layout.keywords) + layout.blank +
                        (layout.otherSpellings ? p.value.other : p.value.plain));
    for (const auto& row : form.cells) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line += layout.cellsPerLine != 0 && c % layout.cellsPerLine == 0 ? layout.eol : layout.blank;
            line += layout.otherSpellings ? row[c].other : row[c].plain;
        }
        lines.push_back(line);
    }
    std::string text;
    for (size_t k = 0; k < lines.size(); ++k) text += lines[k] + (k + 1 < lines.size() ? layout.eol : layout.end);
    return text;
}

Loaded load_form(const Form& form, const Layout& layout, const TempDir& dir) {
    const std::string raster = dir.file(form.raster);
    if (form.cells.empty()) {
        fixture::write_file(raster, float_cells(kCells, false));
        fixture::write_text(dir.file("dem.hdr"), text_of(form, layout));
    } else {
        fixture::write_text(raster, text_of(form, layout));
    }
    return load(raster);
}

class TextLayout : public ::testing::TestWithParam<std::tuple<Form, Layout>> {};

TEST_P(TextLayout, LoadsAsThePlainLayoutDoes) {
    const auto& [form, layout] = GetParam();
    TempDir dir;
    const Loaded plain = load_form(form, Layout{"plain"}, dir);
    // The plain layout itself is read right, so that agreeing with it means something.
    EXPECT_EQ(plain.minx, 635994.0);
    EXPECT_EQ(plain.miny, 849492.0);
    EXPECT_EQ(plain.cellsize, 6.0);
    EXPECT_EQ(plain.nodata, -9999.0f);
    EXPECT_TRUE(same_cells(plain.cells, kCells));

    expect_same_load(load_form(form, layout, dir), plain);
}

std::string layout_name(const ::testing::TestParamInfo<std::tuple<Form, Layout>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Layouts, TextLayout,
                         ::testing::Combine(::testing::ValuesIn(kForms), ::testing::ValuesIn(kLayouts)), layout_name);
INSTANTIATE_TEST_SUITE_P(Wrapped, TextLayout,
                         ::testing::Combine(::testing::Values(kForms[0]), ::testing::ValuesIn(kWrappedRows)),
                         layout_name);

}  // namespace
