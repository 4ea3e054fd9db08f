// The selection pass over one block of records, in two forms that give the same records and
// counts bit for bit: a scalar one for any x86-64 CPU and one in AVX2 registers.
//
// Records are taken in chunks, in two steps a chunk. The first finds every record's cell and
// asks the CPU to fetch it (a prefetch, which waits for nothing); the second, run one chunk
// later, reads the cells, tests the band and moves the kept records to the front of the
// block. Between the two the CPU works on the chunk before, so the cells of points that jump
// about the grid arrive from memory while it does, and no record's outcome is a branch.
//
// The bilinear terrain locates, interpolates and tests a chunk in one step, in either form.
// Where the heights above the terrain are asked for, the test keeps each record's, and the
// kept records are gathered into another block, each followed by its height.
#include "selection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace {

// Small enough that two chunks' working arrays stay in the core's first-level cache, large
// enough that a chunk's work covers the time its cells take to come from memory.
constexpr size_t CHUNK = 256;
constexpr size_t WORDS = CHUNK / 64;

struct Chunk {
    const unsigned char* records;
    size_t m;  // records in the chunk
    int32_t Z[CHUNK];
    // The cell under each record; a record outside the grid points at cell 0 of row 0, which
    // every grid that holds all its cells holds (a partly read one points it at a spare
    // cell), and the value is not used.
    uint32_t row[CHUNK], col[CHUNK];
    const float* at[CHUNK];
    // The cells of records that lie outside a partly read raster's window, read on demand.
    float spare[CHUNK];
    // Each record's height above the terrain, where the heights are asked for.
    float height[CHUNK];
    // One bit a record, record k at bit k % 64 of word k / 64: over the grid, and kept.
    uint64_t inside[WORDS], keep[WORDS];
    uint32_t nodata;
};

void setBit(uint64_t* words, size_t k, bool on) { words[k / 64] |= static_cast<uint64_t>(on) << (k % 64); }

// The reciprocal of the cell size for the quick cell index below, or NaN where the quick index
// cannot be trusted (a reciprocal that is subnormal or infinite has lost its relative accuracy),
// which sends every index to the division.
double reciprocal(double cellsize) {
    const double r = 1.0 / cellsize;
    return r >= DBL_MIN && r <= DBL_MAX ? r : std::nan("");
}

// Points records begin to end of the chunk at their cells and starts fetching the cells. In a
// raster read only in part (Part), a record over the raster but off the window has its cell
// read from the raster's source, a slow path for the rare point outside the tile's bounds; a
// record off the raster points at a spare cell that is not used.
template <bool Part>
void aim(const Raster& grid, size_t begin, size_t end, Chunk& c) {
    float* const* rows = grid.rows;
    for (size_t k = begin; k < end; ++k) {
        if constexpr (Part) {
            const uint32_t r = c.row[k] - static_cast<uint32_t>(grid.firstRow);
            const uint32_t col = c.col[k] - static_cast<uint32_t>(grid.firstCol);
            if (r < static_cast<uint32_t>(grid.windowRows) && col < static_cast<uint32_t>(grid.windowCols)) {
                c.at[k] = rows[r] + col;
            } else {
                const bool inside = (c.inside[k / 64] >> (k % 64)) & 1;
                c.spare[k] = inside ? grid.source->cell(static_cast<int32_t>(c.row[k]), static_cast<int32_t>(c.col[k]))
                                    : 0.0f;
                c.at[k] = &c.spare[k];
            }
        } else {
            c.at[k] = rows[c.row[k]] + c.col[k];
        }
        _mm_prefetch(reinterpret_cast<const char*>(c.at[k]), _MM_HINT_T0);
    }
}

// ---------------------------------------------------------------------------------------------
// Scalar form: records begin to c.m (the AVX2 form's last few records too)
// ---------------------------------------------------------------------------------------------

// Record k of the chunk: its stored Z kept, its y and x as quotients by the cell size from the
// grid's south-west corner, and whether it lies over the grid. floor(q) lies in [0, count) exactly when q does, and then truncation is the floor:
// compared as doubles, an index beyond the grid (negative, huge or not a number) counts as
// outside without any undefined integer conversion.
inline bool quotients(const Raster& grid, const Selection& s, size_t length, size_t k, Chunk& c, double& rasterRow,
                      double& rasterCol) {
    const unsigned char* r = c.records + k * length;
    int32_t X, Y;
    std::memcpy(&X, r, 4);
    std::memcpy(&Y, r + 4, 4);
    std::memcpy(&c.Z[k], r + 8, 4);
    const double x = X * s.XScaleFactor + s.XOffset;
    const double y = Y * s.YScaleFactor + s.YOffset;
    rasterRow = (y - grid.miny) / grid.cellsize;
    rasterCol = (x - grid.minx) / grid.cellsize;
    const double rows = grid.nRows, cols = grid.nCols;
    return (rasterRow >= 0) & (rasterRow < rows) & (rasterCol >= 0) & (rasterCol < cols);
}

template <bool Part>
void locateScalar(const Raster& grid, const Selection& s, size_t length, size_t begin, Chunk& c) {
    for (size_t k = begin; k < c.m; ++k) {
        double rasterRow, rasterCol;
        const bool inside = quotients(grid, s, length, k, c, rasterRow, rasterCol);
        setBit(c.inside, k, inside);
        c.row[k] = inside ? static_cast<uint32_t>(rasterRow) : 0;
        c.col[k] = inside ? static_cast<uint32_t>(rasterCol) : 0;
    }
    aim<Part>(grid, begin, c.m, c);
}

// Heights: each record's height above its cell too.
template <bool Heights>
void testBandScalar(const Raster& grid, const Selection& s, size_t begin, Chunk& c) {
    for (size_t k = begin; k < c.m; ++k) {
        const bool inside = (c.inside[k / 64] >> (k % 64)) & 1;
        const float cell = *c.at[k];
        const bool noData = isNodata(grid, cell);
        const double z = c.Z[k] * s.ZScaleFactor + s.ZOffset;
        setBit(c.keep, k, inside & !noData & (z >= s.LowLimit + cell) & (z <= s.HighLimit + cell));
        c.nodata += inside & noData;
        if constexpr (Heights) c.height[k] = static_cast<float>(z - static_cast<double>(cell));
    }
}

// ---------------------------------------------------------------------------------------------
// AVX2 form: four records a step, the same operations on the same doubles and floats
// ---------------------------------------------------------------------------------------------

#define SELECTION_AVX2 __attribute__((target("avx2,popcnt")))

// q = a / size, as the division rounds it, from a multiplication by r = 1 / size (rounded).
// The cell needs only floor(q), and the thresholds it is compared with (0 and the counts) are
// whole numbers, so any q' with the same floor as q gives the same cell and the same verdict.
// With u = 2^-53: r = (1 / size)(1 + e1) and q' = a r (1 + e2) with |e1|, |e2| <= u while a r
// is a normal number, so |q' - a / size| <= (2u + u^2) |a / size|; q lies within u |a / size|
// of a / size; hence |q' - q| <= 3.0001 u |a / size| < 2^-51 |q'|. If the floors differed, a
// whole number would lie between q and q', within 2^-51 |q'| of q'. So where q' lies farther
// than 2^-50 |q'| + 2^-1000 from its nearest whole number (rint(q'), which q' - rint(q')
// subtracts exactly) the floors agree; the 2^-1000 also keeps q' clear of the subnormal range,
// where e2 is not bounded, and of zero.
// The test takes one margin for all lanes and both axes, M = 2^-50 (K + 1) with K the larger
// count (exact in a double), which costs no arithmetic a lane: for |q'| < K + 1 it exceeds the
// lane's own margin, since K + 1 - |q'| is at least 2^-53 and so 2^-50 (K + 1 - |q'|) is far
// above 2^-1000; a whole q' fails the test; and q' > K + 1 puts q above (K + 1)(1 - 2^-51) > K,
// q' < -(K + 1) puts q below 0, so q and q' lie outside the grid together and their floors
// need not agree. Everywhere else (on or beside a cell edge, beyond 2^52 where every double is
// whole, infinite, not a number, r = NaN from reciprocal()) the quotients of both axes are
// divided exactly. The comparison is false for a NaN distance.
SELECTION_AVX2 __m256d offWhole(__m256d q, __m256d margin) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d distance =
        _mm256_and_pd(_mm256_sub_pd(q, _mm256_round_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)), magnitude);
    return _mm256_cmp_pd(distance, margin, _CMP_GT_OQ);
}

// X, Y and Z of records k to k + 3 of the chunk: their first 16 bytes (every record has at
// least 20), transposed; Z kept in the chunk.
SELECTION_AVX2 __attribute__((always_inline)) inline void storedXYZ(Chunk& c, size_t k, size_t length, __m128i& X,
                                                                     __m128i& Y) {
    const unsigned char* p = c.records + k * length;
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + length));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * length));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * length));
    const __m128i xy01 = _mm_unpacklo_epi32(r0, r1), xy23 = _mm_unpacklo_epi32(r2, r3);
    X = _mm_unpacklo_epi64(xy01, xy23);
    Y = _mm_unpackhi_epi64(xy01, xy23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.Z + k),
                     _mm_unpacklo_epi64(_mm_unpackhi_epi32(r0, r1), _mm_unpackhi_epi32(r2, r3)));
}

// Four lanes of (row, col) with 0 <= row < rows and 0 <= col < cols. Ordered compares: a NaN index is
// false in each, and so outside, as in the scalar form.
SELECTION_AVX2 __attribute__((always_inline)) inline __m256d insideLanes(__m256d rasterRow, __m256d rasterCol,
                                                                          __m256d rows, __m256d cols) {
    const __m256d zero = _mm256_setzero_pd();
    return _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(rasterRow, zero, _CMP_GE_OQ), _mm256_cmp_pd(rasterRow, rows, _CMP_LT_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(rasterCol, zero, _CMP_GE_OQ), _mm256_cmp_pd(rasterCol, cols, _CMP_LT_OQ)));
}

// The band test of four records against their terrain, in lanes, shared by the nearest-cell
// and the bilinear forms.
struct BandLanes {
    __m256d zs, zo, low, high;
    __m128 nodataValue;
    bool named, nanValue;

    SELECTION_AVX2 BandLanes(const Raster& grid, const Selection& s)
        : zs(_mm256_set1_pd(s.ZScaleFactor)), zo(_mm256_set1_pd(s.ZOffset)), low(_mm256_set1_pd(s.LowLimit)),
          high(_mm256_set1_pd(s.HighLimit)), nodataValue(_mm_set1_ps(grid.NODATAval)), named(grid.hasNODATA),
          nanValue(grid.NODATAval != grid.NODATAval) {}

    // isNodata in lanes: no cell is no-data without a named value; with a NaN value the NaN
    // cells are; otherwise the cells equal to the value, compared as floats.
    SELECTION_AVX2 __attribute__((always_inline)) __m128 noData(__m128 cell) const {
        return !named    ? _mm_setzero_ps()
               : nanValue ? _mm_cmp_ps(cell, cell, _CMP_UNORD_Q)
                          : _mm_cmp_ps(cell, nodataValue, _CMP_EQ_OQ);
    }

    // Records k to k + 3 of the chunk tested against ground, those of insideBits only: their
    // keep bits set and (Heights) their heights kept; returns how many lie on no-data.
    template <bool Heights>
    SELECTION_AVX2 __attribute__((always_inline)) uint32_t test(Chunk& c, size_t k, __m256d ground, __m128 noDataLanes,
                                                                unsigned insideBits) const {
        const __m256d z = _mm256_add_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Z + k))), zs), zo);
        const __m256d band = _mm256_and_pd(_mm256_cmp_pd(z, _mm256_add_pd(low, ground), _CMP_GE_OQ),
                                           _mm256_cmp_pd(z, _mm256_add_pd(high, ground), _CMP_LE_OQ));
        if constexpr (Heights) _mm_storeu_ps(c.height + k, _mm256_cvtpd_ps(_mm256_sub_pd(z, ground)));
        const unsigned noDataBits = static_cast<unsigned>(_mm_movemask_ps(noDataLanes)) & insideBits;
        const unsigned keep = static_cast<unsigned>(_mm256_movemask_pd(band)) & insideBits & ~noDataBits;
        c.keep[k / 64] |= static_cast<uint64_t>(keep) << (k % 64);
        return static_cast<uint32_t>(__builtin_popcount(noDataBits));
    }
};

template <bool Part>
SELECTION_AVX2 void locateAvx2(const Raster& grid, const Selection& s, size_t length, Chunk& c) {
    const __m256d xs = _mm256_set1_pd(s.XScaleFactor), xo = _mm256_set1_pd(s.XOffset);
    const __m256d ys = _mm256_set1_pd(s.YScaleFactor), yo = _mm256_set1_pd(s.YOffset);
    const __m256d minx = _mm256_set1_pd(grid.minx), miny = _mm256_set1_pd(grid.miny);
    const __m256d size = _mm256_set1_pd(grid.cellsize), r = _mm256_set1_pd(reciprocal(grid.cellsize));
    const __m256d rows = _mm256_set1_pd(grid.nRows), cols = _mm256_set1_pd(grid.nCols);
    const __m256d margin = _mm256_set1_pd(0x1p-50 * (std::max(grid.nRows, grid.nCols) + 1.0));
    // The low half of each 64-bit mask lane, gathered into four 32-bit lanes.
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const size_t whole = c.m & ~size_t{3};
    for (size_t k = 0; k < whole; k += 4) {
        __m128i X, Y;
        storedXYZ(c, k, length, X, Y);
        const __m256d x = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(X), xs), xo);
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(Y), ys), yo);
        const __m256d dy = _mm256_sub_pd(y, miny), dx = _mm256_sub_pd(x, minx);
        __m256d rasterRow = _mm256_mul_pd(dy, r), rasterCol = _mm256_mul_pd(dx, r);
        if (_mm256_movemask_pd(_mm256_and_pd(offWhole(rasterRow, margin), offWhole(rasterCol, margin))) != 0xF) {
            rasterRow = _mm256_div_pd(dy, size);
            rasterCol = _mm256_div_pd(dx, size);
        }
        const __m256d inside = insideLanes(rasterRow, rasterCol, rows, cols);
        const __m128i in32 =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), halves));
        // Inside the grid an index is below 2^31, where truncation to int32 is exact.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.row + k), _mm_and_si128(_mm256_cvttpd_epi32(rasterRow), in32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.col + k), _mm_and_si128(_mm256_cvttpd_epi32(rasterCol), in32));
        c.inside[k / 64] |= static_cast<uint64_t>(_mm256_movemask_pd(inside)) << (k % 64);
    }
    aim<Part>(grid, 0, whole, c);
    locateScalar<Part>(grid, s, length, whole, c);
}

template <bool Heights>
SELECTION_AVX2 void testBandAvx2(const Raster& grid, const Selection& s, Chunk& c) {
    const BandLanes band(grid, s);
    const size_t whole = c.m & ~size_t{3};
    uint32_t nodata = 0;
    for (size_t k = 0; k < whole; k += 4) {
        const __m128 cell = _mm_setr_ps(*c.at[k], *c.at[k + 1], *c.at[k + 2], *c.at[k + 3]);
        const unsigned inside = static_cast<unsigned>(c.inside[k / 64] >> (k % 64)) & 0xF;
        nodata += band.test<Heights>(c, k, _mm256_cvtps_pd(cell), band.noData(cell), inside);
    }
    c.nodata += nodata;
    testBandScalar<Heights>(grid, s, whole, c);
}

// ---------------------------------------------------------------------------------------------
// Bilinear terrain: each record located and tested in one step
// ---------------------------------------------------------------------------------------------

// The cell at row, col of the whole raster (both within it): from the rows, or in a raster read
// only in part (Part) from the window's rows or, off the window, from the raster's source. The
// four cells around a point may straddle the window's edge: each is looked up on its own.
template <bool Part>
float cellAt(const Raster& grid, uint32_t row, uint32_t col) {
    if constexpr (Part) {
        const uint32_t r = row - static_cast<uint32_t>(grid.firstRow);
        const uint32_t c = col - static_cast<uint32_t>(grid.firstCol);
        if (r < static_cast<uint32_t>(grid.windowRows) && c < static_cast<uint32_t>(grid.windowCols))
            return grid.rows[r][c];
        return grid.source->cell(static_cast<int32_t>(row), static_cast<int32_t>(col));
    } else {
        return grid.rows[row][col];
    }
}

// Records begin to c.m of the chunk: over the grid or not as without the option (the same
// division of the same doubles), then the terrain interpolated between the four cell centres
// around the point, or where the point lies nearer the grid's edge than a centre (fewer than
// four around it) the cell under it; no-data when any cell used is. Sets the inside and keep bits, the
// no-data count and each inside record's height above the terrain.
template <bool Part, bool Heights>
void selectBilinear(const Raster& grid, const Selection& s, size_t length, size_t begin, Chunk& c) {
    const double rows = grid.nRows, cols = grid.nCols;
    const double zs = s.ZScaleFactor, zo = s.ZOffset, low = s.LowLimit, high = s.HighLimit;
    // isNodata, without a branch: the four cells' verdicts are or-ed.
    const float value = grid.NODATAval;
    const bool named = grid.hasNODATA, nanValue = value != value;
    const auto noDataCell = [=](float v) { return named & ((v == value) | (nanValue & (v != v))); };
    uint32_t nodata = 0;
    // The bits of each word of 64 records are gathered in registers and stored once.
    for (size_t w = begin / 64; w * 64 < c.m; ++w) {
        uint64_t inside = 0, keep = 0;
        const size_t end = std::min(c.m, w * 64 + 64);
        for (size_t k = std::max(begin, w * 64); k < end; ++k) {
            double rasterRow, rasterCol;
            if (!quotients(grid, s, length, k, c, rasterRow, rasterCol)) continue;
            inside |= uint64_t{1} << (k % 64);
            // In units of cells from the south-west centre. Four centres lie around the point
            // when floor(v) and floor(v) + 1 are rows, and likewise for u: for v >= 0 (where
            // truncation is the floor) below rows - 1.
            const double v = rasterRow - 0.5, u = rasterCol - 0.5;
            double ground;
            bool noData;
            if ((v >= 0) & (u >= 0) & (v < rows - 1) & (u < cols - 1)) {
                const auto row = static_cast<uint32_t>(v), col = static_cast<uint32_t>(u);
                const float sw = cellAt<Part>(grid, row, col), se = cellAt<Part>(grid, row, col + 1);
                const float nw = cellAt<Part>(grid, row + 1, col), ne = cellAt<Part>(grid, row + 1, col + 1);
                noData = noDataCell(sw) | noDataCell(se) | noDataCell(nw) | noDataCell(ne);
                const double fx = u - col, fy = v - row;
                const double s0 = sw + fx * (static_cast<double>(se) - sw);
                const double n0 = nw + fx * (static_cast<double>(ne) - nw);
                ground = s0 + fy * (n0 - s0);
            } else {
                const float cell =
                    cellAt<Part>(grid, static_cast<uint32_t>(rasterRow), static_cast<uint32_t>(rasterCol));
                noData = noDataCell(cell);
                ground = cell;
            }
            const double z = c.Z[k] * zs + zo;
            keep |= static_cast<uint64_t>(!noData & (z >= low + ground) & (z <= high + ground)) << (k % 64);
            nodata += noData;
            if constexpr (Heights) c.height[k] = static_cast<float>(z - ground);
        }
        c.inside[w] |= inside;
        c.keep[w] |= keep;
    }
    c.nodata += nodata;
}

// The same in AVX2 registers, four records a step: the same divisions and interpolation of the
// same doubles, the cells read one by one (each through cellAt). A record in the half-cell ring
// takes its cell as all four corners with fx = fy = 0, which gives the cell's value itself; one
// outside the grid reads no cell. The last few records go to the scalar form.
template <bool Part, bool Heights>
SELECTION_AVX2 void selectBilinearAvx2(const Raster& grid, const Selection& s, size_t length, Chunk& c) {
    const __m256d xs = _mm256_set1_pd(s.XScaleFactor), xo = _mm256_set1_pd(s.XOffset);
    const __m256d ys = _mm256_set1_pd(s.YScaleFactor), yo = _mm256_set1_pd(s.YOffset);
    const BandLanes band(grid, s);
    const __m256d minx = _mm256_set1_pd(grid.minx), miny = _mm256_set1_pd(grid.miny);
    const __m256d size = _mm256_set1_pd(grid.cellsize), half = _mm256_set1_pd(0.5);
    const __m256d rows = _mm256_set1_pd(grid.nRows), cols = _mm256_set1_pd(grid.nCols);
    const __m256d lastRow = _mm256_set1_pd(grid.nRows - 1.0), lastCol = _mm256_set1_pd(grid.nCols - 1.0);
    const size_t whole = c.m & ~size_t{3};
    uint32_t nodata = 0;
    for (size_t k = 0; k < whole; k += 4) {
        __m128i X, Y;
        storedXYZ(c, k, length, X, Y);
        const __m256d x = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(X), xs), xo);
        const __m256d y = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(Y), ys), yo);
        const __m256d rasterRow = _mm256_div_pd(_mm256_sub_pd(y, miny), size);
        const __m256d rasterCol = _mm256_div_pd(_mm256_sub_pd(x, minx), size);
        const __m256d inside = insideLanes(rasterRow, rasterCol, rows, cols);
        const __m256d v = _mm256_sub_pd(rasterRow, half), u = _mm256_sub_pd(rasterCol, half);
        const __m256d four = insideLanes(v, u, lastRow, lastCol);
        // The south-west corner's row and column, whole numbers below 2^31 (0 off the grid).
        const __m256d cornerRow = _mm256_round_pd(_mm256_and_pd(_mm256_blendv_pd(rasterRow, v, four), inside),
                                                  _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d cornerCol = _mm256_round_pd(_mm256_and_pd(_mm256_blendv_pd(rasterCol, u, four), inside),
                                                  _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d fx = _mm256_and_pd(_mm256_sub_pd(u, cornerCol), four);
        const __m256d fy = _mm256_and_pd(_mm256_sub_pd(v, cornerRow), four);
        alignas(16) int32_t row[4], col[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(row), _mm256_cvttpd_epi32(cornerRow));
        _mm_store_si128(reinterpret_cast<__m128i*>(col), _mm256_cvttpd_epi32(cornerCol));
        const unsigned insideBits = static_cast<unsigned>(_mm256_movemask_pd(inside));
        const unsigned fourBits = static_cast<unsigned>(_mm256_movemask_pd(four));
        alignas(16) float sw[4], se[4], nw[4], ne[4];
        for (int j = 0; j < 4; ++j) {
            const auto r = static_cast<uint32_t>(row[j]), cl = static_cast<uint32_t>(col[j]);
            sw[j] = (insideBits >> j) & 1 ? cellAt<Part>(grid, r, cl) : 0.0f;
            if ((fourBits >> j) & 1) {
                se[j] = cellAt<Part>(grid, r, cl + 1);
                nw[j] = cellAt<Part>(grid, r + 1, cl);
                ne[j] = cellAt<Part>(grid, r + 1, cl + 1);
            } else {
                se[j] = nw[j] = ne[j] = sw[j];
            }
        }
        const __m128 a = _mm_load_ps(sw), b = _mm_load_ps(se), n0 = _mm_load_ps(nw), n1 = _mm_load_ps(ne);
        const __m128 noData =
            _mm_or_ps(_mm_or_ps(band.noData(a), band.noData(b)), _mm_or_ps(band.noData(n0), band.noData(n1)));
        const __m256d da = _mm256_cvtps_pd(a), dn0 = _mm256_cvtps_pd(n0);
        const __m256d south = _mm256_add_pd(da, _mm256_mul_pd(fx, _mm256_sub_pd(_mm256_cvtps_pd(b), da)));
        const __m256d north = _mm256_add_pd(dn0, _mm256_mul_pd(fx, _mm256_sub_pd(_mm256_cvtps_pd(n1), dn0)));
        const __m256d ground = _mm256_add_pd(south, _mm256_mul_pd(fy, _mm256_sub_pd(north, south)));
        c.inside[k / 64] |= static_cast<uint64_t>(insideBits) << (k % 64);
        nodata += band.test<Heights>(c, k, ground, noData, insideBits);
    }
    c.nodata += nodata;
    selectBilinear<Part, Heights>(grid, s, length, whole, c);
}

// The bilinear step of the kernel's form, for a grid held whole or in part, with or without
// the heights.
template <bool Part, bool Heights>
void selectBilinear(const Raster& grid, const Selection& s, size_t length, Chunk& c, bool avx2) {
    avx2 ? selectBilinearAvx2<Part, Heights>(grid, s, length, c) : selectBilinear<Part, Heights>(grid, s, length, 0, c);
}

void selectBilinear(const Raster& grid, const Selection& s, size_t length, Chunk& c, bool avx2, bool part,
                    bool heights) {
    if (part)
        heights ? selectBilinear<true, true>(grid, s, length, c, avx2) : selectBilinear<true, false>(grid, s, length, c, avx2);
    else
        heights ? selectBilinear<false, true>(grid, s, length, c, avx2)
                : selectBilinear<false, false>(grid, s, length, c, avx2);
}

// ---------------------------------------------------------------------------------------------
// Gathering the kept records
// ---------------------------------------------------------------------------------------------


// Moves the chunk's kept records down to to, in order, taking them from the keep bits, one
// copy a kept record: a branch on each record's outcome costs a misprediction for every
// second record, this loop one for each word of 64 records. While nothing is dropped the
// records already stand where they go and whole words are passed over. The destination never
// lies above its record, so a record is read whole before anything is written over it.
// A record of L bytes (20 to 48) is copied as 16-byte pieces, the last one ending at the
// record's end and overlapping the one before it: all are loaded before any is stored.
// Widened: the records go to another block instead, each followed by its height.
template <size_t L>
void moveRecord(unsigned char* to, const unsigned char* r) {
    static_assert(L > 16 && L <= 48);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + (L > 32 ? 16 : L - 16)));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + L - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (L > 32 ? 16 : L - 16)), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + L - 16), c);
}

template <size_t L, bool Widened>
unsigned char* gatherKept(unsigned char* to, const Chunk& c, size_t length) {
    for (size_t w = 0; w * 64 < c.m; ++w) {
        const size_t first = w * 64, count = c.m - first < 64 ? c.m - first : 64;
        const unsigned char* from = c.records + first * length;
        uint64_t bits = c.keep[w];
        if (!Widened && to == from && bits == (count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1)) {
            to += count * length;
            continue;
        }
        for (; bits != 0; bits &= bits - 1) {
            const size_t k = static_cast<size_t>(__builtin_ctzll(bits));
            const unsigned char* r = from + k * length;
            if constexpr (L == 0)  // a length of its own: extra bytes, formats 4, 5, 9, 10, or 1.0-1.1 with 2 or 3
                std::memmove(to, r, length);
            else
                moveRecord<L>(to, r);
            to += length;
            if constexpr (Widened) {
                std::memcpy(to, c.height + first + k, HEIGHT_BYTES);
                to += HEIGHT_BYTES;
            }
        }
    }
    return to;
}

template <bool Widened>
unsigned char* gatherKept(unsigned char* to, const Chunk& c, size_t length) {
    switch (length) {
    case 20: return gatherKept<20, Widened>(to, c, length);
    case 26: return gatherKept<26, Widened>(to, c, length);
    case 28: return gatherKept<28, Widened>(to, c, length);
    case 30: return gatherKept<30, Widened>(to, c, length);
    case 34: return gatherKept<34, Widened>(to, c, length);
    case 36: return gatherKept<36, Widened>(to, c, length);
    case 38: return gatherKept<38, Widened>(to, c, length);
    default: return gatherKept<0, Widened>(to, c, length);
    }
}

size_t popcount(const uint64_t* words) {
    size_t n = 0;
    for (size_t w = 0; w < WORDS; ++w) n += static_cast<size_t>(__builtin_popcountll(words[w]));
    return n;
}

}  // namespace

PassKernel fastestPassKernel() {
    static const PassKernel best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? PassKernel::avx2
                                                                                   : PassKernel::scalar;
    }();
    return best;
}

size_t selectRecords(const Raster& grid, const Selection& s, unsigned char* records, size_t n, size_t length,
                     SelectionCounts& counts, PassKernel kernel, unsigned char* widened) {
    if (grid.nRows <= 0 || grid.nCols <= 0) {  // no cell at all: every record lies outside
        counts.cntReturnsOut += n;
        return 0;
    }
    const bool avx2 = kernel == PassKernel::avx2;
    // A grid that holds every cell takes the plain look-up, with no test of a window.
    const bool part = grid.source != nullptr;
    // Chunk i is located while chunk i - 1 is tested and gathered. The gathering writes no
    // further than the end of its own chunk (or into another block), so the next chunk's
    // records are still whole.
    Chunk chunks[2];
    auto locate = [&](size_t first, Chunk& c) {
        c.records = records + first * length;
        c.m = n - first < CHUNK ? n - first : CHUNK;
        std::memset(c.inside, 0, sizeof c.inside);
        std::memset(c.keep, 0, sizeof c.keep);
        c.nodata = 0;
        if (s.bilinear)
            selectBilinear(grid, s, length, c, avx2, part, widened != nullptr);
        else if (avx2)
            part ? locateAvx2<true>(grid, s, length, c) : locateAvx2<false>(grid, s, length, c);
        else
            part ? locateScalar<true>(grid, s, length, 0, c) : locateScalar<false>(grid, s, length, 0, c);
    };
    unsigned char* const start = widened != nullptr ? widened : records;
    unsigned char* to = start;
    if (n > 0) locate(0, chunks[0]);
    for (size_t first = 0, i = 0; first < n; first += CHUNK, ++i) {
        Chunk& c = chunks[i % 2];
        if (first + CHUNK < n) locate(first + CHUNK, chunks[(i + 1) % 2]);
        // The bilinear form tests a record as it locates it.
        if (!s.bilinear && widened != nullptr)
            avx2 ? testBandAvx2<true>(grid, s, c) : testBandScalar<true>(grid, s, 0, c);
        else if (!s.bilinear)
            avx2 ? testBandAvx2<false>(grid, s, c) : testBandScalar<false>(grid, s, 0, c);
        counts.cntReturnsOut += c.m - popcount(c.inside);
        counts.cntReturnsOnNODATA += c.nodata;
        counts.cntReturnsIn += popcount(c.keep);
        to = widened != nullptr ? gatherKept<true>(to, c, length) : gatherKept<false>(to, c, length);
    }
    return static_cast<size_t>(to - start) / (length + (widened != nullptr ? HEIGHT_BYTES : 0));
}
