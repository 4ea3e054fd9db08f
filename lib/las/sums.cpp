// Header recomputation: the sums of the records (SSE kernels) and the header setters.
#include "las/sums.h"

#include "las/check.h"
#include "las/versions.h"
#include "support/checked_io.h"
#include "support/fatal.h"

#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <new>
#include <utility>

namespace {

// update_header reads records in blocks of about this many bytes, one read call per block: a
// block that stays in the core's own cache between the kernel's copy into it and the pass over
// it (with 4 MiB blocks, the pass reads each record back from farther away: 0.22 s against
// 0.19 s for 20 million records).
constexpr size_t BLOCK_BYTES = 256u << 10;


// The minima, maxima and counts by return number of the records so far, in SSE registers.
// X, Y and Z are three lanes of one register, so that one minimum and one maximum a record keep
// the extremes of all three (the fourth lane is not used); the counts of return numbers 1 to 16
// are the lanes of four more, returns[g] holding 4g + 1 to 4g + 4. A format whose return number
// has three bits (1 to 7) uses the first two.
struct RecordSums {
    __m128i lo = _mm_set1_epi32(INT32_MAX);
    __m128i hi = _mm_set1_epi32(INT32_MIN);
    __m128i returns[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
};

// Lane by lane signed minimum and maximum, as vector expressions that the compiler turns into
// one pminsd or pmaxsd where the CPU has them (SSE4.1) and into compares and masks on plain SSE2.
using lanes32 = int32_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline __m128i min_lanes(__m128i a, __m128i b) {
    const auto x = reinterpret_cast<lanes32>(a), y = reinterpret_cast<lanes32>(b);
    return reinterpret_cast<__m128i>(x < y ? x : y);
}
[[gnu::always_inline]] inline __m128i max_lanes(__m128i a, __m128i b) {
    const auto x = reinterpret_cast<lanes32>(a), y = reinterpret_cast<lanes32>(b);
    return reinterpret_cast<__m128i>(x > y ? x : y);
}

// One record's first 16 bytes (every format has at least 20) into the sums. The return number,
// the low bits of byte 14 (three, or four from format 6 on), is spread over the lanes and
// compared with 1 to 8, or 1 to 16: each equal lane is -1, taken from its count. No return
// number reaches 8 with three bits, or 16 with four.
template <int Groups>
[[gnu::always_inline]] inline void add_record(RecordSums& s, const unsigned char* record) {
    static_assert(offsetof(LAS12fm0, bitfield) == 14 && offsetof(LAS14fm6, returns) == 14,
                  "the return number in the fourth lane's third byte");
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record));
    s.lo = min_lanes(s.lo, v);
    s.hi = max_lanes(s.hi, v);
    const __m128i number =
        _mm_and_si128(_mm_srli_epi32(_mm_shuffle_epi32(v, 0xFF), 16), _mm_set1_epi32(Groups == 2 ? 7 : 15));
    for (int g = 0; g < Groups; ++g)
        s.returns[g] = _mm_sub_epi32(s.returns[g],
                                     _mm_cmpeq_epi32(number, _mm_setr_epi32(4 * g + 1, 4 * g + 2, 4 * g + 3, 4 * g + 4)));
}

// One block's records, with nothing stored to memory. Built twice, for SSE4.1 and for plain
// SSE2, and the loader picks the one the CPU runs: the SSE4.1 loop is a third shorter. Being
// called through that choice, it is never inlined into its caller, where GCC would keep the
// registers in memory and store them for every record. ThreadSanitizer instruments the
// loader's choice itself, which runs before its runtime starts: that build has the plain form.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SUMS_FOR_EACH_CPU
#endif
#endif
#ifndef SUMS_FOR_EACH_CPU
#define SUMS_FOR_EACH_CPU [[gnu::target_clones("sse4.1", "default")]]
#endif
SUMS_FOR_EACH_CPU RecordSums add_records3(const unsigned char* block, size_t got, size_t length, RecordSums s) {
    for (size_t k = 0; k < got; ++k) add_record<2>(s, block + k * length);
    return s;
}
SUMS_FOR_EACH_CPU RecordSums add_records4(const unsigned char* block, size_t got, size_t length, RecordSums s) {
    for (size_t k = 0; k < got; ++k) add_record<4>(s, block + k * length);
    return s;
}

// Sums count records (fewer than 2^32, so that no lane's count wraps) whose return number has
// bits bits: the extremes into minXYZ and maxXYZ, the counts of returns 1 to 16 into byReturn.
void sum_block(const unsigned char* records, size_t count, size_t length, unsigned bits, int32_t minXYZ[3],
               int32_t maxXYZ[3], uint32_t byReturn[16]) {
    RecordSums s;
    int32_t lo[4] = {minXYZ[0], minXYZ[1], minXYZ[2], INT32_MAX};
    int32_t hi[4] = {maxXYZ[0], maxXYZ[1], maxXYZ[2], INT32_MIN};
    s.lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
    s.hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));
    s = bits == 3 ? add_records3(records, count, length, s) : add_records4(records, count, length, s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), s.lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), s.hi);
    std::memcpy(minXYZ, lo, 3 * sizeof *lo);
    std::memcpy(maxXYZ, hi, 3 * sizeof *hi);
    for (int g = 0; g < 4; ++g) _mm_storeu_si128(reinterpret_cast<__m128i*>(byReturn + 4 * g), s.returns[g]);
}

// Each bound is Offset + ScaleFactor x a stored extreme, in double precision. With a negative
// scale factor the larger stored integer is the smaller coordinate: the bounds are the extremes
// of the coordinates, so each pair is put in order. All are 0.0 when no record was summed. The
// 1.0 to 1.4 blocks share these fields' offsets.
template <class Header>
void set_bounds(Header* ph, bool any, const int32_t minXYZ[3], const int32_t maxXYZ[3]) {
    if (!any) {
        ph->MaxX = ph->MinX = ph->MaxY = ph->MinY = ph->MaxZ = ph->MinZ = 0.0;
        return;
    }
    const auto bounds = [](double offset, double scale, int32_t hi, int32_t lo) {
        const double a = offset + scale * hi, b = offset + scale * lo;
        return std::pair<double, double>(a < b ? b : a, a < b ? a : b);
    };
    const auto [maxX, minX] = bounds(ph->XOffset, ph->XScaleFactor, maxXYZ[0], minXYZ[0]);
    const auto [maxY, minY] = bounds(ph->YOffset, ph->YScaleFactor, maxXYZ[1], minXYZ[1]);
    const auto [maxZ, minZ] = bounds(ph->ZOffset, ph->ZScaleFactor, maxXYZ[2], minXYZ[2]);
    ph->MaxX = maxX;
    ph->MinX = minX;
    ph->MaxY = maxY;
    ph->MinY = minY;
    ph->MaxZ = maxZ;
    ph->MinZ = minZ;
}

// The 1.0 to 1.3 counts: the count and returns 1 to 5, in 32 bits.
template <class Header>
void set_counts_and_bounds(Header* ph, uint32_t count, const uint32_t byReturn[5], const int32_t minXYZ[3],
                           const int32_t maxXYZ[3], bool any) {
    ph->NumberOfPointReturns = count;
    // The array sits at byte 111 of a packed block: copied bytewise.
    std::memcpy(ph->NumberOfPointsByReturn, byReturn, 5 * sizeof *byReturn);
    set_bounds(ph, any, minXYZ, maxXYZ);
}

template <class Header>
void set_from_point_sums(Header* ph, const LASPointSums* sums) {
    uint32_t byReturn[5];
    for (int k = 0; k < 5; ++k) byReturn[k] = static_cast<uint32_t>(sums->byReturn[k]);
    set_counts_and_bounds(ph, static_cast<uint32_t>(sums->count), byReturn, sums->minXYZ, sums->maxXYZ,
                          sums->count != 0);
}

}  // namespace

void sum_las_records(LASRecordSums* sums, const unsigned char* records, size_t count, size_t length) {
    uint32_t byReturn[16];
    sum_block(records, count, length, 3, sums->minXYZ, sums->maxXYZ, byReturn);
    for (int k = 0; k < 5; ++k) sums->byReturn[k] += byReturn[k];
    sums->count += static_cast<uint32_t>(count);
}

void sum_las_points(LASPointSums* sums, const unsigned char* records, size_t count, size_t length, unsigned format) {
    constexpr size_t PIECE = size_t{1} << 31;  // records a lane counts without wrapping
    for (size_t done = 0; done < count;) {
        const size_t n = count - done < PIECE ? count - done : PIECE;
        uint32_t byReturn[16];
        sum_block(records + done * length, n, length, las_return_bits(format), sums->minXYZ, sums->maxXYZ, byReturn);
        for (int k = 0; k < 15; ++k) sums->byReturn[k] += byReturn[k];
        sums->count += n;
        done += n;
    }
}

void set_header_from_sums(LAS12Header* ph, const LASRecordSums* sums) {
    set_counts_and_bounds(ph, sums->count, sums->byReturn, sums->minXYZ, sums->maxXYZ, sums->count != 0);
}

void set_header_from_point_sums(LAS12Header* ph, const LASPointSums* sums) { set_from_point_sums(ph, sums); }

void set_header_from_point_sums(LAS13Header* ph, const LASPointSums* sums) { set_from_point_sums(ph, sums); }

void set_header_from_point_sums(LAS14Header* ph, const LASPointSums* sums) {
    ph->NumberOfPointRecords = sums->count;
    std::memcpy(ph->NumberOfPointsByReturn, sums->byReturn, sizeof sums->byReturn);
    uint32_t legacyCount, legacyByReturn[5];
    las14_legacy_counts(ph->PointDataFormatID, sums->count, sums->byReturn, &legacyCount, legacyByReturn);
    ph->LegacyNumberOfPointRecords = legacyCount;
    std::memcpy(ph->LegacyNumberOfPointsByReturn, legacyByReturn, sizeof legacyByReturn);
    set_bounds(ph, sums->count != 0, sums->minXYZ, sums->maxXYZ);
}

void set_header_of_version_from_point_sums(LAS14Header* block, const LASPointSums* sums) {
    if (block->VersionMinor >= 4) {
        set_header_from_point_sums(block, sums);
        return;
    }
    // The earlier blocks are prefixes of the 1.4 one: set through a copy of their own layout.
    LAS13Header h;
    std::memcpy(&h, block, sizeof h);
    set_header_from_point_sums(&h, sums);
    std::memcpy(block, &h, sizeof h);
}

void update_header(const char* filename) {
    if (check_las(filename) < 0) fatal_exit();

    File f(std::fopen(filename, "r+b"));
    if (!f) fatal("\nCannot open binary file %s for header update\n\n", filename);
    std::setvbuf(f.get(), nullptr, _IONBF, 0);  // every read is a whole block: no stdio copy

    FILE* const file = f.get();
    LAS12Header ph;
    checked_io("read", filename, file, [&] { return std::fread(&ph, sizeof ph, 1, file) == 1; });

    // check_las has refused every length below 20, and for types 1 to 8 the file's length is
    // the format's, so the file's own length is the record layout's length.
    const size_t length = ph.PointDataRecordLength;
    // The buffer holds a block of whole records; the message still says "a record of
    // information", as update_header has always printed it and the family's tools may match it.
    const size_t per_block = BLOCK_BYTES / length;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[per_block * length]);
    if (!block) fatal("\nCannot allocate memory for storing a record of information from %s\n", filename);

    checked_io("seek in", filename, file, [&] { return fseeko(file, ph.OffsetToData, SEEK_SET) == 0; });

    LASRecordSums sums;
    for (size_t got = per_block; got == per_block;) {
        // fread counts whole records only, so a trailing partial record is left out; a short
        // count is the end of the file unless the stream says it failed.
        checked_io("read", filename, file, [&] {
            got = std::fread(block.get(), length, per_block, file);
            return !std::ferror(file);
        });
        sum_las_records(&sums, block.get(), got, length);
    }
    set_header_from_sums(&ph, &sums);

    checked_io("seek in", filename, file, [&] { return fseeko(file, 0, SEEK_SET) == 0; });
    checked_io("write", filename, file,
               [&] { return std::fwrite(&ph, sizeof ph, 1, file) == 1 && std::fflush(file) == 0; });
    checked_io("close", filename, nullptr, [&] { return std::fclose(f.release()) == 0; });
    std::printf("\rHeader of file %s has been updated    ", filename);
}
