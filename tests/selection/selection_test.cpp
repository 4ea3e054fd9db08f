// The selection pass against a plain record-at-a-time selection written here, in every form the
// CPU runs, and the header the run writes from the pass against update_header's on the same
// files; both also against small tables worked out by hand, which hold the plain selection and
// the header's sums to literal values. Grids are written as text and loaded by readRaster; the
// reference reads the cells from the test's own table, and records are built byte by byte
// (las_bytes.h).
#include "Quorvex_LiDAR.h"
#include "las_bytes.h"
#include "console.h"
#include "selection.h"
#include "slabsift_run.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using fixture::Bytes;
using fixture::HeaderLayout;
using unit::printed;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// A grid as the test knows it: rows north first, as the file lists them.
struct TestGrid {
    double xll, yll, cell;
    std::vector<std::vector<float>> northFirst;
    std::string nodata;  // the NODATA_value text, or empty for a grid without the pair
    float nodataValue;   // the value the reference takes it for

    int rows() const { return static_cast<int>(northFirst.size()); }
    int cols() const { return static_cast<int>(northFirst[0].size()); }
    float at(int rowFromSouth, int col) const { return northFirst[rows() - 1 - rowFromSouth][col]; }

    std::string text() const {
        char head[256];
        std::snprintf(head, sizeof head, "ncols %d\nnrows %d\nxllcorner %.17g\nyllcorner %.17g\ncellsize %.17g\n", cols(),
                      rows(), xll, yll, cell);
        std::string t = head;
        if (!nodata.empty()) t += "NODATA_value " + nodata + "\n";
        for (const auto& row : northFirst) {
            for (float v : row) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.9g ", static_cast<double>(v));
                t += v != v ? std::string("nan ") : std::string(buf);
            }
            t += "\n";
        }
        return t;
    }
};

// 5 rows of 7 cells of 2.5 units: values on quarter units (so band edges are exact), no-data
// cells, NaN cells and one cell of -9999 that is no-data only where the grid names it.
TestGrid terrain(const std::string& nodata, float nodataValue) {
    TestGrid g{1000.5, 2000.25, 2.5, {}, nodata, nodataValue};
    for (int r = 0; r < 5; ++r) {
        std::vector<float> row;
        for (int c = 0; c < 7; ++c) row.push_back(100.0f + 10.25f * r + 0.5f * c);
        g.northFirst.push_back(row);
    }
    g.northFirst[1][2] = -9999.0f;
    g.northFirst[3][5] = -9999.0f;
    g.northFirst[2][3] = NaN;
    g.northFirst[4][6] = NaN;
    g.northFirst[0][0] = -0.0f;
    return g;
}

struct Reference {
    std::vector<size_t> kept;
    uint32_t in = 0, nodata = 0, out = 0;
};

// The rule, one record at a time.
Reference reference(const TestGrid& g, const Selection& s, const Bytes& records, size_t length) {
    Reference ref;
    const bool named = !g.nodata.empty();
    for (size_t k = 0; k * length < records.size(); ++k) {
        const int32_t X = fixture::get<int32_t>(records, k * length);
        const int32_t Y = fixture::get<int32_t>(records, k * length + 4);
        const int32_t Z = fixture::get<int32_t>(records, k * length + 8);
        const double x = X * s.XScaleFactor + s.XOffset, y = Y * s.YScaleFactor + s.YOffset;
        const double row = std::floor((y - g.yll) / g.cell), col = std::floor((x - g.xll) / g.cell);
        if (!(row >= 0 && row < g.rows() && col >= 0 && col < g.cols())) {
            ++ref.out;
            continue;
        }
        const float cell = g.at(static_cast<int>(row), static_cast<int>(col));
        const bool noData = named && (std::isnan(g.nodataValue) ? std::isnan(cell) : cell == g.nodataValue);
        if (noData) {
            ++ref.nodata;
            continue;
        }
        const double z = Z * s.ZScaleFactor + s.ZOffset;
        if (z >= s.LowLimit + cell && z <= s.HighLimit + cell) {
            ref.kept.push_back(k);
            ++ref.in;
        }
    }
    return ref;
}

// Records over and around the grid: a share on exact cell edges and band edges, some far
// outside, in the grid's scan order or each on a random cell.
Bytes makeRecords(const TestGrid& g, const Selection& s, size_t n, size_t length, bool scanOrder, uint32_t seed) {
    std::mt19937 rnd(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rnd); };
    Bytes out;
    for (size_t k = 0; k < n; ++k) {
        const double fy = scanOrder ? -0.1 + 1.2 * static_cast<double>(k) / static_cast<double>(n) : uniform(-0.1, 1.1);
        double x = g.xll + uniform(-0.1, 1.1) * g.cols() * g.cell;
        double y = g.yll + fy * g.rows() * g.cell;
        const unsigned kind = rnd() % 16;
        if (kind == 0) x = g.xll + (rnd() % (g.cols() + 1)) * g.cell;  // on a column edge
        if (kind == 1) y = g.yll + (rnd() % (g.rows() + 1)) * g.cell;  // on a row edge
        const int32_t X = static_cast<int32_t>(std::lround((x - s.XOffset) / s.XScaleFactor));
        int32_t Y = static_cast<int32_t>(std::lround((y - s.YOffset) / s.YScaleFactor));
        if (kind == 2) Y = (rnd() & 1) ? INT32_MAX : INT32_MIN;  // far beyond the grid
        const double row = std::floor((Y * s.YScaleFactor + s.YOffset - g.yll) / g.cell);
        const double col = std::floor((X * s.XScaleFactor + s.XOffset - g.xll) / g.cell);
        float ground = 150.0f;
        if (row >= 0 && row < g.rows() && col >= 0 && col < g.cols()) ground = g.at(int(row), int(col));
        if (ground != ground || ground == -9999.0f) ground = 150.0f;
        const double edges[] = {s.LowLimit, s.HighLimit, s.LowLimit - 0.25, s.HighLimit + 0.25, uniform(-3, 5)};
        const double z = ground + edges[rnd() % 5];
        const int32_t Z = static_cast<int32_t>(std::lround((z - s.ZOffset) / s.ZScaleFactor));
        Bytes r = fixture::record(X, Y, Z, static_cast<uint8_t>(rnd() & 0xFF), length);
        for (size_t b = 15; b < length; ++b) r[b] = static_cast<uint8_t>(rnd());
        fixture::append(out, r);
    }
    return out;
}

std::vector<PassKernel> kernels() {
    std::vector<PassKernel> k = {PassKernel::scalar};
    if (fastestPassKernel() == PassKernel::avx2) k.push_back(PassKernel::avx2);
    return k;
}

const char* nameOf(PassKernel k) { return k == PassKernel::avx2 ? "AVX2" : "scalar"; }

class Selecting : public unit::InTempDir {
protected:
    ::Raster grid;

    void TearDown() override {
        freeRaster(grid);
        unit::InTempDir::TearDown();
    }

    void load(const TestGrid& g) {
        fixture::write_text("grid.asc", g.text());
        printed([&] { readRaster("grid.asc", grid); });
    }
};

const Selection BAND{0.25, 0.25, 0.25, 1000.0, 2000.0, 0.0, -0.5, 1.75};

TEST_F(Selecting, EveryKernelKeepsWhatThePlainRuleKeeps) {
    const TestGrid grids[] = {terrain("-9999", -9999.0f), terrain("nan", NaN), terrain("", 0.0f),
                              terrain("0", 0.0f)};
    for (const TestGrid& g : grids) {
        load(g);
        for (size_t length : {20, 26, 28, 30, 34, 36, 38, 23, 57, 59, 63, 67}) {
            for (size_t n : {0, 1, 3, 4, 5, 255, 256, 257, 259, 1000, 3001}) {
                for (bool scan : {true, false}) {
                    const Bytes records = makeRecords(g, BAND, n, length, scan, static_cast<uint32_t>(n * 31 + length));
                    const Reference ref = reference(g, BAND, records, length);
                    for (PassKernel kernel : kernels()) {
                        Bytes block = records;
                        SelectionCounts counts;
                        const size_t kept = selectRecords(grid, BAND, block.data(), n, length, counts, kernel);
                        const std::string what = "nodata '" + g.nodata + "', length " + std::to_string(length) +
                                                 ", " + std::to_string(n) + " records, " +
                                                 (scan ? "scan order, " : "random order, ") + nameOf(kernel);
                        ASSERT_EQ(kept, ref.kept.size()) << what;
                        EXPECT_EQ(counts.cntReturnsIn, ref.in) << what;
                        EXPECT_EQ(counts.cntReturnsOnNODATA, ref.nodata) << what;
                        EXPECT_EQ(counts.cntReturnsOut, ref.out) << what;
                        for (size_t j = 0; j < kept; ++j)
                            ASSERT_TRUE(std::equal(block.begin() + j * length, block.begin() + (j + 1) * length,
                                                   records.begin() + ref.kept[j] * length))
                                << what << ": kept record " << j;
                    }
                }
            }
        }
    }
}

// A raster read only in part, as the GDAL reader leaves it: the window's cells from the test's
// table, and every other cell from a source that counts what it is asked and checks that it is
// asked only for cells over the raster and off the window.
struct TableCells final : CellSource {
    const TestGrid* g;
    int32_t firstRow, firstCol, rows, cols;
    std::vector<float> window;
    mutable size_t asked = 0;

    float cell(int32_t row, int32_t col) const override {
        EXPECT_TRUE(row >= 0 && row < g->rows() && col >= 0 && col < g->cols()) << row << ", " << col;
        EXPECT_FALSE(row >= firstRow && row < firstRow + rows && col >= firstCol && col < firstCol + cols)
            << row << ", " << col;
        ++asked;
        return g->at(row, col);
    }
};

TableCells* loadPart(::Raster& grid, const TestGrid& g, int32_t firstRow, int32_t firstCol, int32_t rows,
                     int32_t cols) {
    freeRaster(grid);
    grid.nRows = g.rows();
    grid.nCols = g.cols();
    grid.minx = g.xll;
    grid.miny = g.yll;
    grid.cellsize = g.cell;
    grid.hasNODATA = !g.nodata.empty();
    grid.NODATAval = g.nodataValue;
    auto cells = std::make_unique<TableCells>();
    cells->g = &g;
    cells->firstRow = firstRow;
    cells->firstCol = firstCol;
    cells->rows = rows;
    cells->cols = cols;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) cells->window.push_back(g.at(firstRow + r, firstCol + c));
    grid.rows = static_cast<float**>(std::calloc(rows > 0 ? rows : 1, sizeof(float*)));
    for (int32_t r = 0; r < rows; ++r) grid.rows[r] = cells->window.data() + static_cast<size_t>(r) * cols;
    grid.firstRow = firstRow;
    grid.firstCol = firstCol;
    grid.windowRows = rows;
    grid.windowCols = cols;
    TableCells* seen = cells.get();
    grid.source = std::move(cells);
    return seen;
}

// A window of a raster read in part: rows of cols cells from row firstRow, column firstCol.
struct Window {
    const char* what;
    int32_t firstRow, firstCol, rows, cols;
};

// Every kernel over a raster held only in part keeps what the plain rule keeps over the whole,
// and reads a cell from the source exactly for each record over the raster and off the window.
TEST_F(Selecting, APartlyReadRasterSelectsAsTheWhole) {
    const TestGrid grids[] = {terrain("-9999", -9999.0f), terrain("nan", NaN), terrain("", 0.0f)};
    const Window windows[] = {{"the whole", 0, 0, 5, 7},     {"the interior", 1, 2, 2, 3},
                              {"one cell", 2, 3, 1, 1},      {"none", 0, 0, 0, 0},
                              {"the south-west", 0, 0, 3, 4}, {"the north-east", 3, 4, 2, 3}};
    for (const TestGrid& g : grids) {
        for (const Window& w : windows) {
            for (size_t n : {0, 1, 5, 257, 1000, 3001}) {
                for (bool scan : {true, false}) {
                    const size_t length = 28;
                    const Bytes records = makeRecords(g, BAND, n, length, scan, static_cast<uint32_t>(n * 7 + 3));
                    const Reference ref = reference(g, BAND, records, length);
                    // The records over the raster and off the window, by the plain rule.
                    size_t off = 0;
                    for (size_t k = 0; k < n; ++k) {
                        const double x = fixture::get<int32_t>(records, k * length) * BAND.XScaleFactor + BAND.XOffset;
                        const double y =
                            fixture::get<int32_t>(records, k * length + 4) * BAND.YScaleFactor + BAND.YOffset;
                        const double row = std::floor((y - g.yll) / g.cell), col = std::floor((x - g.xll) / g.cell);
                        const bool over = row >= 0 && row < g.rows() && col >= 0 && col < g.cols();
                        const bool in = row >= w.firstRow && row < w.firstRow + w.rows && col >= w.firstCol &&
                                        col < w.firstCol + w.cols;
                        off += over && !in;
                    }
                    for (PassKernel kernel : kernels()) {
                        const TableCells* cells = loadPart(grid, g, w.firstRow, w.firstCol, w.rows, w.cols);
                        Bytes block = records;
                        SelectionCounts counts;
                        const size_t kept = selectRecords(grid, BAND, block.data(), n, length, counts, kernel);
                        const std::string what = "nodata '" + g.nodata + "', window " + w.what + ", " +
                                                 std::to_string(n) + " records, " +
                                                 (scan ? "scan order, " : "random order, ") + nameOf(kernel);
                        ASSERT_EQ(kept, ref.kept.size()) << what;
                        EXPECT_EQ(counts.cntReturnsIn, ref.in) << what;
                        EXPECT_EQ(counts.cntReturnsOnNODATA, ref.nodata) << what;
                        EXPECT_EQ(counts.cntReturnsOut, ref.out) << what;
                        EXPECT_EQ(cells->asked, off) << what;
                        for (size_t j = 0; j < kept; ++j)
                            ASSERT_TRUE(std::equal(block.begin() + j * length, block.begin() + (j + 1) * length,
                                                   records.begin() + ref.kept[j] * length))
                                << what << ": kept record " << j;
                    }
                }
            }
        }
    }
}

// The plain rule and every kernel against verdicts worked out by hand, so that a formula wrong
// in the reference and in the code alike is caught. The grid: 2 rows of 3 cells of 10 units,
// south-west corner (1000, 2000); rows from the south: 100, NaN, 102 and 300, -9999, 302.
// Coordinates are stored in quarter units from (1000, 2000, 0): x = 1000 + X / 4, y = 2000 + Y / 4,
// z = Z / 4; the band is [cell - 0.5, cell + 1.75].
TEST_F(Selecting, HandWorkedVerdicts) {
    struct Rec {
        int32_t X, Y, Z;
    };
    const Rec table[] = {
        {20, 20, 400},         //  0 (1005, 2005) cell 100, z 100: kept
        {20, 20, 398},         //  1 z 99.5, the band's low edge: kept
        {20, 20, 407},         //  2 z 101.75, the band's high edge: kept
        {20, 20, 397},         //  3 z 99.25, below the band
        {20, 20, 408},         //  4 z 102, above the band
        {0, 0, 400},           //  5 (1000, 2000), the south-west corner: cell 100, kept
        {-1, 20, 400},         //  6 x 999.75, west of the grid: outside
        {120, 20, 400},        //  7 x 1030, the east edge: outside
        {20, 80, 400},         //  8 y 2020, the north edge: outside
        {60, 20, 0},           //  9 (1015, 2005) over the NaN cell
        {60, 60, -39996},      // 10 (1015, 2015) over the -9999 cell, z -9999
        {100, 60, 1212},       // 11 (1025, 2015) cell 302, z 303: kept
        {20, 60, 1196},        // 12 (1005, 2015) cell 300, z 299: below the band
        {20, INT32_MAX, 400},  // 13 far north: outside
        {INT32_MIN, 20, 400},  // 14 far west: outside
        {119, 79, 1208},       // 15 (1029.75, 2019.75), the north-east cell 302, z 302: kept
    };
    struct Expected {
        const char* nodata;
        float nodataValue;
        std::vector<size_t> kept;
        uint32_t in, nodataCount, out;
    };
    const Expected expected[] = {
        // -9999 names the no-data cells: record 10 is on no-data, record 9 over NaN is not kept.
        {"-9999", -9999.0f, {0, 1, 2, 5, 11, 15}, 6, 1, 5},
        // nan names them: record 9 is on no-data, and -9999 is a height like any other.
        {"nan", NaN, {0, 1, 2, 5, 10, 11, 15}, 7, 1, 5},
        // no pair: no cell is no-data.
        {"", 0.0f, {0, 1, 2, 5, 10, 11, 15}, 7, 0, 5},
    };
    const size_t length = 20, per = std::size(table), repeats = 40;  // 640 records: whole chunks and a part
    Bytes records;
    for (size_t rep = 0; rep < repeats; ++rep)
        for (const Rec& r : table) fixture::append(records, fixture::record(r.X, r.Y, r.Z, 1, length));
    const Selection s{0.25, 0.25, 0.25, 1000.0, 2000.0, 0.0, -0.5, 1.75};
    for (const Expected& e : expected) {
        const TestGrid g{1000.0, 2000.0, 10.0, {{300.0f, -9999.0f, 302.0f}, {100.0f, NaN, 102.0f}}, e.nodata,
                         e.nodataValue};
        load(g);
        std::vector<size_t> kept;
        for (size_t rep = 0; rep < repeats; ++rep)
            for (size_t k : e.kept) kept.push_back(rep * per + k);
        const std::string what = std::string("nodata '") + e.nodata + "'";
        const Reference ref = reference(g, s, records, length);
        EXPECT_EQ(ref.kept, kept) << what << ", reference";
        EXPECT_EQ(ref.in, e.in * repeats) << what << ", reference";
        EXPECT_EQ(ref.nodata, e.nodataCount * repeats) << what << ", reference";
        EXPECT_EQ(ref.out, e.out * repeats) << what << ", reference";
        for (PassKernel kernel : kernels()) {
            Bytes block = records;
            SelectionCounts counts;
            const size_t n = selectRecords(grid, s, block.data(), per * repeats, length, counts, kernel);
            ASSERT_EQ(n, kept.size()) << what << ", " << nameOf(kernel);
            EXPECT_EQ(counts.cntReturnsIn, e.in * repeats) << what << ", " << nameOf(kernel);
            EXPECT_EQ(counts.cntReturnsOnNODATA, e.nodataCount * repeats) << what << ", " << nameOf(kernel);
            EXPECT_EQ(counts.cntReturnsOut, e.out * repeats) << what << ", " << nameOf(kernel);
            for (size_t j = 0; j < n; ++j)
                ASSERT_TRUE(std::equal(block.begin() + j * length, block.begin() + (j + 1) * length,
                                       records.begin() + kept[j] * length))
                    << what << ", " << nameOf(kernel) << ": kept record " << j;
        }
    }
}

// Runs of kept records of every length, ending on either side of the chunk boundaries, and
// whole chunks kept or dropped.
TEST_F(Selecting, RunsOfKeptRecordsAcrossChunks) {
    const TestGrid g = terrain("-9999", -9999.0f);
    load(g);
    const size_t length = 34;
    Bytes records;
    std::vector<bool> keep;
    auto add = [&](bool in, size_t count) {
        for (size_t k = 0; k < count; ++k) {
            // Cell (1, 1): 100 + 10.25 * 3 + 0.5 = 131.25 (row 1 from the south is row 3 north first).
            const int32_t X = static_cast<int32_t>((g.xll + 1.5 * g.cell - BAND.XOffset) / 0.25);
            const int32_t Y = static_cast<int32_t>((g.yll + 1.5 * g.cell - BAND.YOffset) / 0.25);
            const int32_t Z = static_cast<int32_t>((131.25 + (in ? 1.0 : 3.0)) / 0.25);
            Bytes r = fixture::record(X, Y, Z, 1, length);
            fixture::put<uint32_t>(r, 20, static_cast<uint32_t>(records.size() / length));
            fixture::append(records, r);
            keep.push_back(in);
        }
    };
    add(true, 256);
    add(false, 256);
    for (size_t run = 1; run <= 300; run += 7) {
        add(true, run);
        add(false, run % 5 + 1);
    }
    add(true, 700);
    const size_t n = keep.size();
    for (PassKernel kernel : kernels()) {
        Bytes block = records;
        SelectionCounts counts;
        const size_t kept = selectRecords(grid, BAND, block.data(), n, length, counts, kernel);
        size_t j = 0;
        for (size_t k = 0; k < n; ++k) {
            if (!keep[k]) continue;
            ASSERT_EQ(fixture::get<uint32_t>(block, j * length + 20), k) << nameOf(kernel) << ": kept record " << j;
            ++j;
        }
        EXPECT_EQ(kept, j) << nameOf(kernel);
        EXPECT_EQ(counts.cntReturnsIn, j) << nameOf(kernel);
    }
}

// The terrain under a point as a plain scalar reference computes it, one record at a time:
// nearest, the cell under it; bilinear, from the four cell centres around it where there are
// four, taken from the test's table; NaN outside the grid, and noData set over no-data.
struct Terrain {
    bool outside = false, noData = false;
    double ground = 0.0;
};

Terrain terrainAt(const TestGrid& g, double x, double y, bool bilinear) {
    Terrain t;
    const double qr = (y - g.yll) / g.cell, qc = (x - g.xll) / g.cell;
    if (!(qr >= 0 && qr < g.rows() && qc >= 0 && qc < g.cols())) {
        t.outside = true;
        return t;
    }
    const bool named = !g.nodata.empty();
    auto isNoData = [&](float v) { return named && (std::isnan(g.nodataValue) ? std::isnan(v) : v == g.nodataValue); };
    const int r0 = static_cast<int>(std::floor(qr - 0.5)), c0 = static_cast<int>(std::floor(qc - 0.5));
    if (bilinear && qr - 0.5 >= 0 && qc - 0.5 >= 0 && r0 + 1 < g.rows() && c0 + 1 < g.cols()) {
        const float a = g.at(r0, c0), b = g.at(r0, c0 + 1), c = g.at(r0 + 1, c0), d = g.at(r0 + 1, c0 + 1);
        t.noData = isNoData(a) || isNoData(b) || isNoData(c) || isNoData(d);
        const double fx = (qc - 0.5) - c0, fy = (qr - 0.5) - r0;
        const double south = double(a) + fx * (double(b) - double(a));
        const double north = double(c) + fx * (double(d) - double(c));
        t.ground = south + fy * (north - south);
    } else {
        const float cell = g.at(static_cast<int>(qr), static_cast<int>(qc));
        t.noData = isNoData(cell);
        t.ground = cell;
    }
    return t;
}

struct HeightReference {
    Reference kept;
    std::vector<float> heights;
};

HeightReference heightReference(const TestGrid& g, const Selection& s, const Bytes& records, size_t length) {
    HeightReference ref;
    for (size_t k = 0; k * length < records.size(); ++k) {
        const double x = fixture::get<int32_t>(records, k * length) * s.XScaleFactor + s.XOffset;
        const double y = fixture::get<int32_t>(records, k * length + 4) * s.YScaleFactor + s.YOffset;
        const double z = fixture::get<int32_t>(records, k * length + 8) * s.ZScaleFactor + s.ZOffset;
        const Terrain t = terrainAt(g, x, y, s.bilinear);
        if (t.outside) {
            ++ref.kept.out;
        } else if (t.noData) {
            ++ref.kept.nodata;
        } else if (z >= s.LowLimit + t.ground && z <= s.HighLimit + t.ground) {
            ref.kept.kept.push_back(k);
            ++ref.kept.in;
            ref.heights.push_back(static_cast<float>(z - t.ground));
        }
    }
    return ref;
}

// Records about the grid with z in or about the band over the bilinear terrain (or over the
// cell, in the ring), a share on cell centres, the lines between them and the cell edges.
Bytes bilinearRecords(const TestGrid& g, const Selection& s, size_t n, size_t length, uint32_t seed) {
    std::mt19937 rnd(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rnd); };
    Bytes out;
    for (size_t k = 0; k < n; ++k) {
        double u = uniform(-0.2, g.cols() + 0.2), v = uniform(-0.2, g.rows() + 0.2);
        const unsigned kind = rnd() % 8;
        if (kind == 0) u = rnd() % g.cols() + 0.5;
        if (kind == 1) v = rnd() % g.rows() + 0.5;
        if (kind == 2) u = rnd() % (g.cols() + 1);
        const int32_t X = static_cast<int32_t>(std::lround((g.xll + u * g.cell - s.XOffset) / s.XScaleFactor));
        const int32_t Y = static_cast<int32_t>(std::lround((g.yll + v * g.cell - s.YOffset) / s.YScaleFactor));
        const Terrain t = terrainAt(g, X * s.XScaleFactor + s.XOffset, Y * s.YScaleFactor + s.YOffset, true);
        const double ground = t.outside || t.noData || std::isnan(t.ground) ? 150.0 : t.ground;
        const double z = ground + uniform(s.LowLimit - 1.0, s.HighLimit + 1.0);
        const int32_t Z = static_cast<int32_t>(std::lround((z - s.ZOffset) / s.ZScaleFactor));
        fixture::append(out, fixture::record(X, Y, Z, static_cast<uint8_t>(k), length));
    }
    return out;
}

// The bilinear terrain and the heights above it against the plain reference, on every grid of
// the no-data kinds, whole and read in part (windows whose edges cut through the four cells
// around points), in every kernel; and the heights above the nearest cell likewise.
TEST_F(Selecting, BilinearTerrainAndHeightsAsThePlainReferenceGivesThem) {
    const TestGrid grids[] = {terrain("-9999", -9999.0f), terrain("nan", NaN), terrain("", 0.0f)};
    const Window windows[] = {{"the whole, read", -1, 0, 0, 0}, {"the whole", 0, 0, 5, 7}, {"the interior", 1, 2, 2, 3},
                              {"one cell", 2, 3, 1, 1},         {"none", 0, 0, 0, 0},      {"the north-east", 3, 4, 2, 3}};
    for (const TestGrid& g : grids) {
        for (bool bilinear : {true, false}) {
            Selection s = BAND;
            s.ZScaleFactor = 0.001;
            s.bilinear = bilinear;
            const size_t length = 30, n = 3001;
            const Bytes records = bilinearRecords(g, s, n, length, 11);
            const HeightReference ref = heightReference(g, s, records, length);
            ASSERT_GT(ref.kept.in, n / 5);
            for (const Window& w : windows) {
                for (PassKernel kernel : kernels()) {
                    if (w.firstRow < 0)
                        load(g);
                    else
                        loadPart(grid, g, w.firstRow, w.firstCol, w.rows, w.cols);
                    Bytes block = records;
                    SelectionCounts counts;
                    Bytes widened(n * (length + HEIGHT_BYTES));
                    const size_t kept = selectRecords(grid, s, block.data(), n, length, counts, kernel, widened.data());
                    const std::string what = std::string(bilinear ? "bilinear" : "nearest") + ", nodata '" + g.nodata +
                                             "', window " + w.what + ", " + nameOf(kernel);
                    ASSERT_EQ(kept, ref.kept.kept.size()) << what;
                    EXPECT_EQ(counts.cntReturnsIn, ref.kept.in) << what;
                    EXPECT_EQ(counts.cntReturnsOnNODATA, ref.kept.nodata) << what;
                    EXPECT_EQ(counts.cntReturnsOut, ref.kept.out) << what;
                    const size_t wide = length + HEIGHT_BYTES;
                    for (size_t j = 0; j < kept; ++j) {
                        ASSERT_TRUE(std::equal(widened.begin() + j * wide, widened.begin() + j * wide + length,
                                               records.begin() + ref.kept.kept[j] * length))
                            << what << ": kept record " << j;
                        ASSERT_EQ(fixture::get<float>(widened, j * wide + length), ref.heights[j])
                            << what << ": height of kept record " << j;
                    }
                    // Without the heights, the same records moved to the front of the block.
                    SelectionCounts plain;
                    ASSERT_EQ(selectRecords(grid, s, block.data(), n, length, plain, kernel), kept) << what;
                    for (size_t j = 0; j < kept; ++j)
                        ASSERT_TRUE(std::equal(block.begin() + j * length, block.begin() + (j + 1) * length,
                                               records.begin() + ref.kept.kept[j] * length))
                            << what << ": kept record " << j << " without the heights";
                }
            }
        }
    }
}

// Bilinear verdicts worked out by hand on a grid of 2 rows of 3 cells of 10 units from (0, 0):
// rows from the south 0, 10, 20 and 30, 40, NaN (the no-data value). Centres at 5, 15, 25 and
// 5, 15. Band [terrain - 0.5, terrain + 0.5].
TEST_F(Selecting, BilinearVerdictsWorkedOutByHand) {
    const TestGrid g{0.0, 0.0, 10.0, {{30.0f, 40.0f, NaN}, {0.0f, 10.0f, 20.0f}}, "nan", NaN};
    load(g);
    const Selection s{0.25, 0.25, 0.25, 0.0, 0.0, 0.0, -0.5, 0.5, true};
    struct Rec {
        double x, y, z;
        bool kept;
        const char* why;
    };
    const Rec table[] = {
        {10.0, 10.0, 20.0, true, "between the four centres of the west: (0 + 10 + 30 + 40) / 4"},
        {10.0, 10.0, 40.0, false, "the nearest cell's value (40), not the terrain"},
        {7.5, 5.0, 2.5, true, "on the south row of centres, a quarter of the way east: 0 + 10 / 4"},
        {5.0, 7.5, 7.5, true, "on the west column, a quarter of the way north: 0 + 30 / 4"},
        {20.0, 10.0, 27.5, false, "the four of the east hold the NaN cell: no-data"},
        {2.5, 2.5, 0.0, true, "in the south-west half-cell ring: the cell under it, 0"},
        {10.0, 2.5, 10.0, true, "south of the first row of centres: the cell under it, 10"},
        {27.5, 17.5, 0.0, false, "the ring over the NaN cell: no-data"},
        {27.5, 2.5, 20.0, true, "the south-east ring: the cell under it, 20"},
    };
    Bytes records;
    for (const Rec& r : table)
        fixture::append(records, fixture::record(static_cast<int32_t>(r.x * 4), static_cast<int32_t>(r.y * 4),
                                                 static_cast<int32_t>(r.z * 4), 0, 20));
    for (PassKernel kernel : kernels()) {
        Bytes block = records;
        SelectionCounts counts;
        const size_t kept = selectRecords(grid, s, block.data(), std::size(table), 20, counts, kernel);
        size_t j = 0;
        for (size_t k = 0; k < std::size(table); ++k) {
            const bool was = j < kept && std::equal(block.begin() + j * 20, block.begin() + (j + 1) * 20,
                                                    records.begin() + k * 20);
            EXPECT_EQ(was, table[k].kept) << table[k].why;
            j += was;
        }
        EXPECT_EQ(counts.cntReturnsOnNODATA, 2u);
    }
}

// Cell indices where the quotient by the cell size lies on or beside a whole number (records on
// and a few steps either side of every cell edge), and quotients huge, tiny, infinite or not a
// number: a form that multiplies by the reciprocal must find the cell the division finds. Each
// cell holds a value of its own and each record's z lies in the band over the cell the plain
// rule gives it, so a record put in a neighbouring cell is dropped.
TEST_F(Selecting, CellEdgesAndExtremeQuotientsAsTheDivisionFindsThem) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char* what;
        double xll, yll, cell;
        double scale[2], offset[2];
    };
    const Case cases[] = {
        {"a tenth, its reciprocal inexact", 1000.5, -2000.3, 0.1, {0.001, 0.001}, {1000, -2000}},
        {"steps of 1e-6 about edges 3 apart", -7, 11, 3, {1e-6, 1e-6}, {-7, 11}},
        {"0.3 over centimetres", 0, 0, 0.3, {0.01, 0.01}, {0, 0}},
        {"cells of 1e-300", 0, -1e-299, 1e-300, {1e-302, 1e-302}, {0, -1e-299}},
        {"cells of 1e300", -1e301, 1e301, 1e300, {1e298, 1e298}, {-1e301, 1e301}},
        {"a subnormal cell size", 0, 0, 1e-310, {1e-312, 1e-312}, {0, 0}},
        {"cells of 2^-1000", 0, 0, 0x1p-1000, {0x1p-1004, 0x1p-1004}, {0, 0}},
        {"cells of 1e308, the reciprocal subnormal", -1.5e308, -1.5e308, 1e308, {1e305, 1e305}, {0, 0}},
        // x = -5 x 2^-1074: x / 10 is a tie that rounds to -0, in the first column, while x times
        // the reciprocal of 10 (a little above a tenth) rounds to -2^-1074, outside.
        {"subnormal quotients about zero", 0, 0, 10, {0x1p-1074, 0x1p-1074}, {0, 0}},
        {"x infinite beyond one unit, y not a number", 0, 0, 2.5, {1e308, nan}, {0, 0}},
        {"infinite offsets", 0, 0, 2.5, {1, 1}, {inf, -inf}},
        {"cell edges far from the origin", 6.5e5, 4.2e6, 0.5, {0.001, 0.001}, {6.5e5, 4.2e6}},
    };
    for (const Case& k : cases) {
        TestGrid g{k.xll, k.yll, k.cell, {}, "-9999", -9999.0f};
        for (int r = 0; r < 4; ++r) g.northFirst.push_back({});
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 6; ++c) g.northFirst[r].push_back(100.0f + 10.0f * r + c);
        load(g);
        const Selection s{k.scale[0], k.scale[1], 0.25, k.offset[0], k.offset[1], 0.0, 0.0, 0.5};
        // Stored values on and about each edge, on and about whole numbers of cells well beyond
        // the grid (where the quick index takes one margin for every lane and need not agree
        // with the division's floor, only with its verdict), and the ends of the range.
        auto around = [](double origin, double cell, int count, double scale, double offset) {
            std::vector<int32_t> v = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
            std::vector<int> edges = {-1000, -37, count + 37, count + 1000};
            for (int e = -2; e <= count + 2; ++e) edges.push_back(e);
            for (int e : edges) {
                const double at = (origin + e * cell - offset) / scale;
                if (!(std::fabs(at) < 2.0e9)) continue;
                for (int d = -6; d <= 6; ++d) v.push_back(static_cast<int32_t>(std::llround(at)) + d);
            }
            return v;
        };
        const std::vector<int32_t> xs = around(k.xll, k.cell, g.cols(), s.XScaleFactor, s.XOffset);
        const std::vector<int32_t> ys = around(k.yll, k.cell, g.rows(), s.YScaleFactor, s.YOffset);
        Bytes records;
        for (int32_t Y : ys)
            for (int32_t X : xs) {
                const double row = std::floor((Y * s.YScaleFactor + s.YOffset - g.yll) / g.cell);
                const double col = std::floor((X * s.XScaleFactor + s.XOffset - g.xll) / g.cell);
                const bool inside = row >= 0 && row < g.rows() && col >= 0 && col < g.cols();
                const double ground = inside ? g.at(int(row), int(col)) : 0.0;
                fixture::append(records, fixture::record(X, Y, static_cast<int32_t>(ground / 0.25) + 1, 1, 34));
            }
        const size_t n = records.size() / 34;
        const Reference ref = reference(g, s, records, 34);
        for (PassKernel kernel : kernels()) {
            const std::string what = std::string(k.what) + ", " + nameOf(kernel);
            Bytes block = records;
            SelectionCounts counts;
            const size_t kept = selectRecords(grid, s, block.data(), n, 34, counts, kernel);
            ASSERT_EQ(kept, ref.kept.size()) << what;
            EXPECT_EQ(counts.cntReturnsIn, ref.in) << what;
            EXPECT_EQ(counts.cntReturnsOut, ref.out) << what;
            for (size_t j = 0; j < kept; ++j)
                ASSERT_TRUE(std::equal(block.begin() + j * 34, block.begin() + (j + 1) * 34,
                                       records.begin() + ref.kept[j] * 34))
                    << what << ": kept record " << j;
        }
        freeRaster(grid);
    }
}

// ---------------------------------------------------------------------------------------------
// The whole run: several blocks, every format, every kernel; the header against update_header
// ---------------------------------------------------------------------------------------------

struct Format {
    uint8_t minor, format;
    int reclen;
};

Bytes lasFile(const Format& f, const Bytes& records, size_t length, const Bytes& vlrs = {}) {
    HeaderLayout h;
    h.minor = f.minor;
    h.format = f.format;
    h.reclen = f.reclen;
    h.count = static_cast<uint32_t>(records.size() / length);
    h.offset = static_cast<uint32_t>(227 + vlrs.size());
    h.nvlr = vlrs.empty() ? 0 : 1;
    h.scale[0] = h.scale[1] = h.scale[2] = 0.25;
    h.origin[0] = 1000.0;
    h.origin[1] = 2000.0;
    Bytes b = fixture::header(h);
    fixture::append(b, vlrs);
    fixture::append(b, records);
    return b;
}

class Run : public unit::InTempDir {
protected:
    // Slabsift with the given kernel; the exit status.
    int run(PassKernel kernel, const char* low, const char* high) {
        std::string raster = "grid.asc", in = "in.las", out = "out.las", lo = low, hi = high;
        char* argv[] = {const_cast<char*>("Slabsift"), raster.data(), in.data(), out.data(), lo.data(), hi.data(),
                        nullptr};
        int status = -2;
        console = printed([&] { status = runSlabsift(6, argv, kernel); });
        return status;
    }

    // The output's bytes, and update_header's header for the same file.
    void expectHeaderAsUpdateHeaderWrites(const std::string& what) {
        const Bytes written = fixture::read_file("out.las");
        fixture::write_file("rescanned.las", written);
        printed([] { update_header("rescanned.las"); });
        const Bytes rescanned = fixture::read_file("rescanned.las");
        ASSERT_EQ(written.size(), rescanned.size()) << what;
        EXPECT_TRUE(std::equal(written.begin(), written.begin() + 227, rescanned.begin())) << what;
    }

    std::string console;
};

TEST_F(Run, ManyBlocksOfEveryFormatAgainstThePlainRule) {
    const TestGrid g = terrain("-9999", -9999.0f);
    fixture::write_text("grid.asc", g.text());
    const Format formats[] = {{0, 0, -1}, {0, 1, -1}, {1, 0, -1}, {1, 1, -1}, {2, 0, -1},
                              {2, 1, -1}, {2, 2, -1}, {2, 3, -1}, {1, 3, 41}, {0, 2, 20}};
    const Bytes vlrs(61, 0xA5);
    for (const Format& f : formats) {
        const size_t length = f.reclen > 0 ? size_t(f.reclen) : fixture::record_length(f.format);
        const size_t perBlock = (1u << 20) / length;
        // Three and a half blocks, in random order: block ends fall among kept and dropped records.
        const size_t n = 3 * perBlock + perBlock / 2;
        const Bytes records = makeRecords(g, BAND, n, length, false, static_cast<uint32_t>(length));
        fixture::write_file("in.las", lasFile(f, records, length, vlrs));
        const Reference ref = reference(g, BAND, records, length);
        ASSERT_GT(ref.in, 0u);
        for (PassKernel kernel : kernels()) {
            const std::string what = "1." + std::to_string(f.minor) + " format " + std::to_string(f.format) +
                                     " length " + std::to_string(length) + ", " + nameOf(kernel);
            std::filesystem::remove("out.las");
            ASSERT_EQ(run(kernel, "-0.5", "1.75"), 0) << what;
            char line[128];
            std::snprintf(line, sizeof line, "%28u points ( %.2f%% of input) meet selection criteria\n", ref.in,
                          ref.in * 100.0 / n);
            EXPECT_NE(console.find(line), std::string::npos) << what;
            std::snprintf(line, sizeof line, "%28u points ( %.2f%% of input) on NODATA raster cells\n", ref.nodata,
                          ref.nodata * 100.0 / n);
            EXPECT_NE(console.find(line), std::string::npos) << what;
            std::snprintf(line, sizeof line, "%28u points ( %.2f%% of input) outside the raster\n\n", ref.out,
                          ref.out * 100.0 / n);
            EXPECT_NE(console.find(line), std::string::npos) << what;
            const Bytes out = fixture::read_file("out.las");
            ASSERT_EQ(out.size(), 227 + vlrs.size() + ref.kept.size() * length) << what;
            EXPECT_TRUE(std::equal(vlrs.begin(), vlrs.end(), out.begin() + 227)) << what;
            for (size_t j = 0; j < ref.kept.size(); ++j)
                ASSERT_TRUE(std::equal(out.begin() + 227 + vlrs.size() + j * length,
                                       out.begin() + 227 + vlrs.size() + (j + 1) * length,
                                       records.begin() + ref.kept[j] * length))
                    << what << ": kept record " << j;
            expectHeaderAsUpdateHeaderWrites(what);
        }
    }
}

// The header of the output against fields worked out by hand, so that a formula wrong in the
// run's sums and in update_header's alike is caught. The grid: one row of two cells of 100 units
// from (0, 0), heights 0 and 50; the band is [cell, cell + 10]. The header holds the kept records
// only: a dropped record's extreme stored value or return number must not reach it. Return
// numbers are bits 0-2 of byte 14; 0, 6 and 7 count in the total but in no slot.
TEST_F(Run, HeaderFieldsWorkedOutByHand) {
    struct Rec {
        int32_t X, Y, Z;
        uint8_t bitfield;
    };
    struct Case {
        const char* what;
        double scale[3], offset[3];
        std::vector<Rec> records;
        uint32_t count, byReturn[5];
        double maxX, minX, maxY, minY, maxZ, minZ;
    };
    const Case cases[] = {
        {"quarter and half units from (10, 20, 5)",
         {0.25, 0.5, 0.25},
         {10, 20, 5},
         {
             {10, 10, 0, 1},          // (12.5, 25, 5) over 0: kept, return 1
             {-20, -30, 10, 1},       // (5, 5, 7.5): kept, return 1
             {600, 100, 190, 2},      // (160, 70, 52.5) over 50: kept, return 2
             {360, 0, 300, 1},        // (100, 20, 80) over 50: above the band
             {-80, 0, -1000, 3},      // x -10: outside
             {40, 50, -20, 7},        // (20, 45, 0), the low edge: kept, return 7
             {4, 60, 20, 0x2D},       // (11, 50, 10), the high edge: kept, return 5 of 5
             {28, -40, 4, 0xF8},      // (17, 0, 6): kept, return 0
             {8, 160, 4, 1},          // y 100, the north edge: outside
         },
         6,
         {2, 1, 0, 0, 1},
         // stored X 600 and -20: 10 + 150, 10 - 5; Y 100 and -40: 20 + 50, 20 - 20; Z 190 and -20: 5 + 47.5, 5 - 5
         160, 5, 70, 0, 52.5, 0},
        {"half units from x -50, return 4",
         {0.5, 0.25, 1},
         {-50, 0, 0},
         {
             {400, 40, 55, 1},   // (150, 10, 55) over 50: kept
             {200, 0, 5, 1},     // (50, 0, 5) over 0: kept
             {110, 396, 10, 2},  // (5, 99, 10), the high edge: kept, return 2
             {99, 4, 0, 1},      // x -0.5: outside
             {500, 4, 0, 1},     // x 200, the east edge: outside
             {498, 4, 60, 4},    // (199, 1, 60), the high edge: kept, return 4
             {250, 4, 11, 1},    // (75, 1, 11) over 0: above the band
         },
         4,
         {2, 1, 0, 1, 0},
         // stored X 498 and 110: -50 + 249, -50 + 55
         199, 5, 99, 0, 60, 5},
        {"returns 1, 1, 2 and 7; every X 250 at 0.01 from 100",
         {0.01, 0.01, 0.01},
         {100, 0, 0},
         {{250, 1000, 5500, 1}, {250, 2000, 5100, 1}, {250, 5000, 5900, 2}, {250, 0, 5750, 7}},
         4,
         {2, 1, 0, 0, 0},
         102.5, 102.5, 50, 0, 59, 51},
    };
    fixture::write_text("grid.asc",
                        "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n0 50\n");
    for (const Case& k : cases) {
        Bytes records;
        for (const Rec& r : k.records) fixture::append(records, fixture::record(r.X, r.Y, r.Z, r.bitfield, 20));
        HeaderLayout h;
        h.format = 0;
        h.count = static_cast<uint32_t>(k.records.size());
        for (int a = 0; a < 3; ++a) {
            h.scale[a] = k.scale[a];
            h.origin[a] = k.offset[a];
        }
        Bytes file = fixture::header(h);
        fixture::append(file, records);
        fixture::write_file("in.las", file);
        auto expectFields = [&](const Bytes& out, const std::string& what) {
            ASSERT_EQ(out.size(), 227 + 20 * k.count) << what;
            EXPECT_EQ(fixture::get<uint32_t>(out, 107), k.count) << what;
            for (int r = 0; r < 5; ++r)
                EXPECT_EQ(fixture::get<uint32_t>(out, 111 + 4 * r), k.byReturn[r]) << what << ", return " << r + 1;
            const double bounds[] = {k.maxX, k.minX, k.maxY, k.minY, k.maxZ, k.minZ};
            const char* names[] = {"MaxX", "MinX", "MaxY", "MinY", "MaxZ", "MinZ"};
            for (int b = 0; b < 6; ++b)
                EXPECT_DOUBLE_EQ(fixture::get<double>(out, 179 + 8 * b), bounds[b]) << what << ", " << names[b];
        };
        for (PassKernel kernel : kernels()) {
            const std::string what = std::string(k.what) + ", " + nameOf(kernel);
            ASSERT_EQ(run(kernel, "0", "10"), 0) << what;
            expectFields(fixture::read_file("out.las"), what + ", the run");
            fixture::write_file("rescanned.las", fixture::read_file("out.las"));
            printed([] { update_header("rescanned.las"); });
            expectFields(fixture::read_file("rescanned.las"), what + ", update_header");
        }
    }
}

// Stored coordinates at both ends of the 32-bit range and every return number, over one cell
// that covers the whole range: every point is kept, and the header holds the extremes.
TEST_F(Run, HeaderAtThe32BitExtremesAsUpdateHeaderWrites) {
    fixture::write_text("grid.asc",
                        "ncols 1\nnrows 1\nxllcorner -2147483648\nyllcorner -2147483648\ncellsize 4294967296\n"
                        "NODATA_value -9999\n0\n");
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    const Format formats[] = {{2, 0, -1}, {2, 1, -1}, {2, 2, -1}, {2, 3, -1}, {1, 2, 29}};
    for (const Format& f : formats) {
        const size_t length = f.reclen > 0 ? size_t(f.reclen) : fixture::record_length(f.format);
        for (size_t only = 0; only <= 7; ++only) {  // one value alone, then all of them
            Bytes records;
            for (size_t a = 0; a < 7; ++a)
                for (size_t b = 0; b < 7; ++b) {
                    if (only < 7 && (a != only || b != only)) continue;
                    fixture::append(records, fixture::record(values[a], values[b], values[(a + b) % 7],
                                                             static_cast<uint8_t>(a + 8 * b), length));
                }
            HeaderLayout h;
            h.minor = f.minor;
            h.format = f.format;
            h.reclen = f.reclen;
            h.count = static_cast<uint32_t>(records.size() / length);
            h.scale[0] = h.scale[1] = h.scale[2] = 1.0;
            Bytes file = fixture::header(h);
            fixture::append(file, records);
            fixture::write_file("in.las", file);
            for (PassKernel kernel : kernels()) {
                const std::string what = "format " + std::to_string(f.format) + " length " + std::to_string(length) +
                                         (only < 7 ? ", one value" : ", all values") + ", " + nameOf(kernel);
                ASSERT_EQ(run(kernel, "-3000000000", "3000000000"), 0) << what;
                const Bytes out = fixture::read_file("out.las");
                ASSERT_EQ(out.size(), file.size()) << what;
                EXPECT_EQ(fixture::get<uint32_t>(out, 107), records.size() / length) << what;
                if (only == 7) {
                    EXPECT_EQ(fixture::get<double>(out, 179), 2147483647.0) << what;   // MaxX
                    EXPECT_EQ(fixture::get<double>(out, 187), -2147483648.0) << what;  // MinX
                }
                expectHeaderAsUpdateHeaderWrites(what);
            }
        }
    }
}

}  // namespace

// The run's console figures for counts beyond 32 bits (a 1.4 file may state them), without
// writing such a file: the progress step, the progress figure (whose product done x 100 passes
// 2^64 long before done does) and the shares.
TEST(RunFigures, CountsBeyond32Bits) {
    const struct {
        uint64_t N, step;
    } steps[] = {{0, 0},
                 {1, 100},
                 {99, 9900},
                 {100, 1},
                 {4294967295u, 42949672},
                 {4294967296u, 42949672},
                 {1099511627776u, 10995116277u},
                 {18446744073709551615u, 184467440737095516u}};
    for (const auto& c : steps) EXPECT_EQ(reportStep(c.N), c.step) << c.N;
    const struct {
        uint64_t done, N;
        int figure;
    } figures[] = {{0, 1099511627776u, 0},
                   {549755813888u, 1099511627776u, 50},
                   {1099511627775u, 1099511627776u, 99},
                   {1152921504606846976u, 4611686018427387904u, 25},
                   {553402322211286548u, 18446744073709551615u, 2},
                   {18446744073709551614u, 18446744073709551615u, 99},
                   {4294967296u, 8589934593u, 49}};
    for (const auto& c : figures) EXPECT_EQ(progressFigure(c.done, c.N), c.figure) << c.done << " of " << c.N;
    EXPECT_EQ(shareOf(8589934592u, 17179869184u), 50.0);
    EXPECT_EQ(shareOf(4294967296u, 4294967296u), 100.0);
    EXPECT_EQ(shareOf(1, 0), 0.0);
    EXPECT_EQ(shareOf(0, 0), 0.0);
}
