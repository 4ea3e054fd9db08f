// The selection pass over one block of records, in two forms that give the same records and
// counts bit for bit: a scalar one for any x86-64 CPU and one in AVX2 registers.
//
// Records are taken in chunks. For a whole chunk the pass first finds every record's cell, then
// loads the cells (loads that do not wait for each other, so that the CPU has many in flight
// when the points jump about the grid), then tests the band, and last moves the kept records
// to the front of the block without a branch on the outcome. Taking one record at a time, each
// kept record and each no-data cell ended in a branch that the CPU could not predict, and every
// cell load waited for the branch before it.
#include "slabsift.h"

#include <cstring>
#include <immintrin.h>

namespace {

// Small enough that a chunk's working arrays stay in the core's first-level cache, large
// enough that its loads overlap.
constexpr size_t CHUNK = 256;

struct Chunk {
    int32_t X[CHUNK], Y[CHUNK], Z[CHUNK];
    // The cell under each record, and whether the record lies over the grid at all; a record
    // outside reads cell 0 of row 0, which every grid that has cells holds, and the value is not
    // used.
    uint32_t row[CHUNK], col[CHUNK];
    uint8_t inside[CHUNK];
    float cell[CHUNK];
    uint8_t keep[CHUNK];
};

void unpack(const unsigned char* records, size_t m, size_t length, Chunk& c) {
    for (size_t k = 0; k < m; ++k) {
        const unsigned char* r = records + k * length;
        std::memcpy(&c.X[k], r, 4);
        std::memcpy(&c.Y[k], r + 4, 4);
        std::memcpy(&c.Z[k], r + 8, 4);
    }
}

void load_cells(const Raster& grid, size_t m, Chunk& c) {
    float* const* rows = grid.rows;
    for (size_t k = 0; k < m; ++k) c.cell[k] = rows[c.row[k]][c.col[k]];
}

// ---------------------------------------------------------------------------------------------
// Scalar form
// ---------------------------------------------------------------------------------------------

void find_cells_scalar(const Raster& grid, const Selection& s, size_t m, Chunk& c) {
    const double rows = grid.nRows, cols = grid.nCols;
    for (size_t k = 0; k < m; ++k) {
        const double x = c.X[k] * s.XScaleFactor + s.XOffset;
        const double y = c.Y[k] * s.YScaleFactor + s.YOffset;
        // floor(q) lies in [0, count) exactly when q does, and then truncation is the floor:
        // compared as doubles, an index beyond the grid (negative, huge or not a number) counts
        // as outside without any undefined integer conversion.
        const double rasterRow = (y - grid.miny) / grid.cellsize;
        const double rasterCol = (x - grid.minx) / grid.cellsize;
        const bool inside = (rasterRow >= 0) & (rasterRow < rows) & (rasterCol >= 0) & (rasterCol < cols);
        c.inside[k] = inside;
        c.row[k] = inside ? static_cast<uint32_t>(rasterRow) : 0;
        c.col[k] = inside ? static_cast<uint32_t>(rasterCol) : 0;
    }
}

void test_band_scalar(const Raster& grid, const Selection& s, size_t m, Chunk& c, SelectionCounts& counts) {
    uint32_t out = 0, nodata = 0, in = 0;
    for (size_t k = 0; k < m; ++k) {
        const bool inside = c.inside[k];
        const float cell = c.cell[k];
        const bool noData = is_nodata(grid, cell);
        const double z = c.Z[k] * s.ZScaleFactor + s.ZOffset;
        const bool keep = inside & !noData & (z >= s.LowLimit + cell) & (z <= s.HighLimit + cell);
        c.keep[k] = keep;
        out += !inside;
        nodata += inside & noData;
        in += keep;
    }
    counts.cntReturnsOut += out;
    counts.cntReturnsOnNODATA += nodata;
    counts.cntReturnsIn += in;
}

// ---------------------------------------------------------------------------------------------
// AVX2 form: four records a step, the same operations on the same doubles and floats
// ---------------------------------------------------------------------------------------------

#define SELECTION_AVX2 __attribute__((target("avx2,popcnt")))

SELECTION_AVX2 void find_cells_avx2(const Raster& grid, const Selection& s, size_t m, Chunk& c) {
    const __m256d xs = _mm256_set1_pd(s.XScaleFactor), xo = _mm256_set1_pd(s.XOffset);
    const __m256d ys = _mm256_set1_pd(s.YScaleFactor), yo = _mm256_set1_pd(s.YOffset);
    const __m256d minx = _mm256_set1_pd(grid.minx), miny = _mm256_set1_pd(grid.miny);
    const __m256d size = _mm256_set1_pd(grid.cellsize);
    const __m256d rows = _mm256_set1_pd(grid.nRows), cols = _mm256_set1_pd(grid.nCols);
    const __m256d zero = _mm256_setzero_pd();
    // The low half of each 64-bit mask lane, gathered into four 32-bit lanes.
    const __m256i halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    for (size_t k = 0; k < m; k += 4) {
        const __m256d x = _mm256_add_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.X + k))), xs), xo);
        const __m256d y = _mm256_add_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Y + k))), ys), yo);
        const __m256d rasterRow = _mm256_div_pd(_mm256_sub_pd(y, miny), size);
        const __m256d rasterCol = _mm256_div_pd(_mm256_sub_pd(x, minx), size);
        // Ordered compares: a NaN index is false in each, and so outside, as in the scalar form.
        const __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(rasterRow, zero, _CMP_GE_OQ), _mm256_cmp_pd(rasterRow, rows, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(rasterCol, zero, _CMP_GE_OQ), _mm256_cmp_pd(rasterCol, cols, _CMP_LT_OQ)));
        const __m128i in32 =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), halves));
        // Inside the grid an index is below 2^31, where truncation to int32 is exact.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.row + k), _mm_and_si128(_mm256_cvttpd_epi32(rasterRow), in32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c.col + k), _mm_and_si128(_mm256_cvttpd_epi32(rasterCol), in32));
        const int bits = _mm256_movemask_pd(inside);
        for (int j = 0; j < 4; ++j) c.inside[k + j] = static_cast<uint8_t>((bits >> j) & 1);
    }
}

SELECTION_AVX2 void test_band_avx2(const Raster& grid, const Selection& s, size_t m, Chunk& c,
                                   SelectionCounts& counts) {
    const __m256d zs = _mm256_set1_pd(s.ZScaleFactor), zo = _mm256_set1_pd(s.ZOffset);
    const __m256d low = _mm256_set1_pd(s.LowLimit), high = _mm256_set1_pd(s.HighLimit);
    const __m128 nodataValue = _mm_set1_ps(grid.NODATAval);
    // is_nodata in lanes: no cell is no-data without a named value; with a NaN value the NaN
    // cells are; otherwise the cells equal to the value, compared as floats.
    const bool named = grid.hasNODATA, nanValue = grid.NODATAval != grid.NODATAval;
    uint32_t out = 0, nodata = 0, in = 0;
    for (size_t k = 0; k < m; k += 4) {
        const unsigned records = m - k >= 4 ? 0xF : (1u << (m - k)) - 1;  // the padding left out
        const __m128 cell = _mm_loadu_ps(c.cell + k);
        const __m128 noData32 = !named     ? _mm_setzero_ps()
                                : nanValue ? _mm_cmp_ps(cell, cell, _CMP_UNORD_Q)
                                           : _mm_cmp_ps(cell, nodataValue, _CMP_EQ_OQ);
        const __m256d noData = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_castps_si128(noData32)));
        const __m256d ground = _mm256_cvtps_pd(cell);
        const __m256d z = _mm256_add_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.Z + k))), zs), zo);
        const __m256d band = _mm256_and_pd(_mm256_cmp_pd(z, _mm256_add_pd(low, ground), _CMP_GE_OQ),
                                           _mm256_cmp_pd(z, _mm256_add_pd(high, ground), _CMP_LE_OQ));
        uint32_t insideBits;
        std::memcpy(&insideBits, c.inside + k, 4);
        // One bit a record: the low bit of each byte gathered.
        const __m128i insideBytes = _mm_slli_epi16(_mm_cvtsi32_si128(static_cast<int>(insideBits)), 7);
        const unsigned inside = static_cast<unsigned>(_mm_movemask_epi8(insideBytes)) & records;
        const unsigned noDataBits = static_cast<unsigned>(_mm256_movemask_pd(noData)) & inside;
        const unsigned keep = static_cast<unsigned>(_mm256_movemask_pd(band)) & inside & ~noDataBits;
        for (int j = 0; j < 4; ++j) c.keep[k + j] = static_cast<uint8_t>((keep >> j) & 1);
        out += static_cast<uint32_t>(__builtin_popcount(records & ~inside));
        nodata += static_cast<uint32_t>(__builtin_popcount(noDataBits));
        in += static_cast<uint32_t>(__builtin_popcount(keep));
    }
    counts.cntReturnsOut += out;
    counts.cntReturnsOnNODATA += nodata;
    counts.cntReturnsIn += in;
}

// ---------------------------------------------------------------------------------------------
// Gathering the kept records
// ---------------------------------------------------------------------------------------------

// Moves the chunk's kept records down to to, in order: every record is copied, and the
// destination moves on only past a kept one, so the outcome is data, never a branch. The
// destination never lies above its record, so a record is read whole before anything is
// written over it.
// A record of L bytes (20 to 48) is copied as 16-byte pieces, the last one ending at the
// record's end and overlapping the one before it: all are loaded before any is stored.
template <size_t L>
unsigned char* gather_kept(unsigned char* to, const unsigned char* records, const uint8_t* keep, size_t m) {
    static_assert(L > 16 && L <= 48);
    for (size_t k = 0; k < m; ++k) {
        const unsigned char* r = records + k * L;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + (L > 32 ? 16 : L - 16)));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + L - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (L > 32 ? 16 : L - 16)), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + L - 16), c);
        to += keep[k] * L;
    }
    return to;
}

unsigned char* gather_kept(unsigned char* to, const unsigned char* records, const uint8_t* keep, size_t m,
                           size_t length) {
    switch (length) {
    case 20: return gather_kept<20>(to, records, keep, m);
    case 26: return gather_kept<26>(to, records, keep, m);
    case 28: return gather_kept<28>(to, records, keep, m);
    case 34: return gather_kept<34>(to, records, keep, m);
    default:  // a 1.0 or 1.1 file declaring format 2 or 3 with a length of its own
        for (size_t k = 0; k < m; ++k) {
            std::memmove(to, records + k * length, length);
            to += keep[k] * length;
        }
        return to;
    }
}

}  // namespace

PassKernel fastestPassKernel() {
    static const PassKernel best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? PassKernel::AVX2
                                                                                   : PassKernel::Scalar;
    }();
    return best;
}

size_t selectRecords(const Raster& grid, const Selection& s, unsigned char* records, size_t n, size_t length,
                     SelectionCounts& counts, PassKernel kernel) {
    if (grid.nRows <= 0 || grid.nCols <= 0) {  // no cell at all: every record lies outside
        counts.cntReturnsOut += static_cast<uint32_t>(n);
        return 0;
    }
    Chunk c;
    unsigned char* to = records;
    for (size_t first = 0; first < n; first += CHUNK) {
        const size_t m = n - first < CHUNK ? n - first : CHUNK;
        unsigned char* const from = records + first * length;
        unpack(from, m, length, c);
        if (kernel == PassKernel::AVX2) {
            // The vector steps take four records at a time: a chunk's last few are padded with
            // zeros, which find cells like any record and are then left out of the counts.
            const size_t padded = (m + 3) & ~size_t{3};
            for (size_t k = m; k < padded; ++k) c.X[k] = c.Y[k] = c.Z[k] = 0;
            find_cells_avx2(grid, s, padded, c);
            load_cells(grid, padded, c);
            test_band_avx2(grid, s, m, c, counts);
        } else {
            find_cells_scalar(grid, s, m, c);
            load_cells(grid, m, c);
            test_band_scalar(grid, s, m, c, counts);
        }
        size_t kept = 0;
        for (size_t k = 0; k < m; ++k) kept += c.keep[k];
        if (kept == m && to == from) {
            to += m * length;  // nothing dropped so far: the records already stand where they go
            continue;
        }
        to = gather_kept(to, from, c.keep, m, length);
    }
    return static_cast<size_t>(to - records) / length;
}
