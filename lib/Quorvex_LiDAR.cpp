// Quorvex_LiDAR: implementation of the family's LAS routines (see Quorvex_LiDAR.h).
#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#ifndef QUORVEX_MAINTAINER
#define QUORVEX_MAINTAINER "the Slabsift maintainers"
#endif
#ifndef QUORVEX_ORGANISATION
#define QUORVEX_ORGANISATION "Quorvex LiDAR Utilities"
#endif
#ifndef QUORVEX_ADDRESS
#define QUORVEX_ADDRESS "(no postal address given at build time)"
#endif

namespace {

// update_header reads records in blocks of about this many bytes, one read call per block: a
// block that stays in the core's own cache between the kernel's copy into it and the pass over
// it (with 4 MiB blocks, the pass reads each record back from farther away: 0.22 s against
// 0.19 s for 20 million records).
constexpr size_t BLOCK_BYTES = 256u << 10;

// The registered output: the string owns the name, the plain pointer is what the signal
// handler may read.
std::string g_output;
const char* volatile g_output_name = nullptr;

void remove_on_signal(int sig) {
    const char* name = g_output_name;
    if (name != nullptr) unlink(name);
    // SA_RESETHAND restored the default action; raising again ends the process as the signal
    // would have, once this handler returns.
    raise(sig);
}

uint32_t get_u32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Failure handling
// ---------------------------------------------------------------------------------------------

void register_output(const char* filename) {
    g_output_name = nullptr;
    if (filename == nullptr) {
        g_output.clear();
        return;
    }
    g_output = filename;
    g_output_name = g_output.c_str();
}

int remove_registered_output() {
    const char* name = g_output_name;
    g_output_name = nullptr;
    if (name == nullptr) return 0;
    return unlink(name) == 0 ? 0 : -1;
}

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

namespace {

// Every catchable signal whose default action ends the process: those that terminate it and
// those that dump core, then the real-time signals (whose range glibc knows only at run time).
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGSYS})
        sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

// Holds off every signal that may remove the registered output while this guard lives, so
// that none falls between a change to the files and the registration that describes it.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t held = ending_signals();
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

struct sigaction cleanup_action() {
    struct sigaction sa {};
    sa.sa_handler = remove_on_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    return sa;
}

}  // namespace

void install_signal_cleanup() {
    const struct sigaction sa = cleanup_action();
    for (int sig : CLEANUP_SIGNALS) sigaction(sig, &sa, nullptr);
}

void install_every_signal_cleanup() {
    const struct sigaction sa = cleanup_action();
    const sigset_t set = ending_signals();
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (sigismember(&set, sig) != 1 || sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

FILE* open_registered_output(const char* filename) {
    // Held off between the open and the registration, an interruption cannot fall where the
    // file exists but the handler does not know it.
    const SignalsHeld held;
    FILE* f = std::fopen(filename, "wb");
    if (f != nullptr) register_output(filename);
    return f;
}

FILE* open_registered_temporary(char* name_template, unsigned permissions) {
    const SignalsHeld held;
    const int fd = mkstemp(name_template);
    if (fd < 0) return nullptr;
    FILE* f = fchmod(fd, static_cast<mode_t>(permissions)) == 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        const int err = errno;
        close(fd);
        unlink(name_template);
        errno = err;
        return nullptr;
    }
    register_output(name_template);
    return f;
}

int rename_registered_output(const char* filename) {
    const SignalsHeld held;
    const char* name = g_output_name;
    if (name == nullptr) {
        errno = ENOENT;
        return -1;
    }
    if (std::rename(name, filename) != 0) return -1;
    register_output(nullptr);
    return 0;
}

void fatal_exit() {
    remove_registered_output();
    std::fflush(stdout);
#ifdef QUORVEX_FATAL_THROWS
    throw quorvex_fatal{};
#else
    std::exit(-1);
#endif
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    fatal_exit();
}

void fatal_io(const char* action, const char* filename, FILE* stream) {
    const int err = errno;  // before anything here can change it
    if (stream != nullptr && std::feof(stream) && !std::ferror(stream))
        fatal("\nFailed to %s %s: unexpected end of file\n", action, filename);
    if (err == 0) fatal("\nFailed to %s %s\n", action, filename);
    fatal("\nFailed to %s %s: %s\n", action, filename, std::strerror(err));
}

// ---------------------------------------------------------------------------------------------
// LAS file check
// ---------------------------------------------------------------------------------------------

int16_t file_access(const char* filename) {
    FILE* f = std::fopen(filename, "r");
    if (f == nullptr) {
        std::printf("Unable to open file %s in file_access()\n", filename);
        return -1;
    }
    std::fclose(f);
    return 0;
}

namespace {

// ASCII letters only: the result must not depend on the locale.
char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_extension(const char* a, const char* b, bool any_case) {
    if (!any_case) return std::strcmp(a, b) == 0;
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (fold_case(*a) != fold_case(*b)) return false;
    return *a == *b;
}

int16_t extension_check(const char* filename, const char* extension, bool any_case) {
    const size_t len = std::strlen(filename);
    if (len <= 4) {
        std::printf("\nFile name (%s) is too short\n", filename);
        return -1;
    }
    if (filename[len - 4] != '.') {
        std::printf("\nExtension of file %s should be preceeded by a dot (.)\n", filename);
        return -1;
    }
    if (!same_extension(filename + len - 3, extension, any_case)) {
        std::printf("\nFile extension of %s is not .%s\n", filename, extension);
        return -1;
    }
    return 0;
}

int16_t check_las_named(const char* filename, bool any_case) {
    if (file_access(filename) < 0) {
        error_msg(1, filename);
        return -1;
    }
    if (extension_check(filename, "las", any_case) < 0) return -1;
    return check_las_content(filename);
}

}  // namespace

int16_t check_file_extension(const char* filename, const char* extension) {
    return extension_check(filename, extension, false);
}

int16_t check_file_extension_any_case(const char* filename, const char* extension) {
    return extension_check(filename, extension, true);
}

void error_msg(int i, const char* text) {
    switch (i) {
    case 1: std::printf("\nFile %s does NOT exist\n", text); break;
    case 2: std::printf("\nFile %s already exists\n", text); break;
    case 3: std::printf("\nSame file name (%s) has been specified twice\n", text); break;
    default: break;
    }
}

int16_t check_las(const char* filename) { return check_las_named(filename, false); }

int16_t check_las_any_case(const char* filename) { return check_las_named(filename, true); }

// ---------------------------------------------------------------------------------------------
// The facts of each version and point format
// ---------------------------------------------------------------------------------------------

uint32_t las_header_size(unsigned minor) {
    return minor <= 2 ? LAS_HEADER_SIZE : minor == 3 ? LAS13_HEADER_SIZE : minor == 4 ? LAS14_HEADER_SIZE : 0;
}

int las_last_format(unsigned minor) { return minor <= 2 ? 3 : minor == 3 ? 5 : minor == 4 ? 10 : -1; }

uint32_t las_record_size(unsigned format) {
    static constexpr uint32_t size[] = {sizeof(LAS12fm0), sizeof(LAS12fm1), sizeof(LAS12fm2), sizeof(LAS12fm3),
                                        sizeof(LAS13fm4), sizeof(LAS13fm5), sizeof(LAS14fm6), sizeof(LAS14fm7),
                                        sizeof(LAS14fm8), sizeof(LAS14fm9), sizeof(LAS14fm10)};
    return format < std::size(size) ? size[format] : 0;
}

unsigned las_return_bits(unsigned format) { return format >= 6 ? 4 : 3; }

void las14_legacy_counts(unsigned format, uint64_t count, const uint64_t byReturn[5], uint32_t* legacyCount,
                         uint32_t legacyByReturn[5]) {
    const bool legacy = format < 6 && count <= UINT32_MAX;
    *legacyCount = legacy ? static_cast<uint32_t>(count) : 0;
    for (int k = 0; k < 5; ++k) legacyByReturn[k] = legacy ? static_cast<uint32_t>(byReturn[k]) : 0;
}

namespace {

uint64_t get_u64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The one reading of a LAS file's header behind check_las_content (legacy: the family's 1.0 to
// 1.2 formats and record lengths, returning the LASType), check_las_file (every version,
// filling file, returning 0) and check_laz_file (compressed: the format's compression bits set
// and taken off, and the points' bytes left to the decoder).
int16_t classify_las(const char* filename, bool legacy, LASFile* file, bool compressed = false) {
    File f(std::fopen(filename, "rb"));
    if (!f) {
        std::printf("\nFailed to open %s for reading\n", filename);
        return -1;
    }
    unsigned char h[LAS14_HEADER_SIZE];
    const size_t got = std::fread(h, 1, legacy ? LAS_HEADER_SIZE : sizeof h, f.get());
    struct stat st {};
    const bool sized = fstat(fileno(f.get()), &st) == 0;
    f.reset();

    if (got < 4 || std::memcmp(h, "LASF", 4) != 0) {
        std::printf("\n%s is not a valid .las file\n\n", filename);
        return -1;
    }
    // Every field below lies inside the 227-byte block, so a shorter file has none of them.
    if (got < LAS_HEADER_SIZE) {
        std::printf("\n%s is too short to hold a LAS header (%zu of 227 bytes)\n", filename, got);
        return -1;
    }
    const unsigned major = h[24];
    const unsigned minor = h[25];
    if (major != 1) {
        std::printf("\nCannot handle las files of version %u.x\n", major);
        return -1;
    }
    if (minor > (legacy ? 2u : 4u)) {
        std::printf("\nCannot handle las files of version %u.%u\n", major, minor);
        return -1;
    }
    const uint32_t headerBytes = las_header_size(minor);
    if (got < headerBytes) {
        std::printf("\n%s is too short to hold a LAS 1.%u header (%zu of %u bytes)\n", filename, minor, got,
                    headerBytes);
        return -1;
    }
    const unsigned stored = h[104];
    if (compressed && (stored & las_compression_bits) == 0) {
        std::printf("\n%s is named .laz but its points are not compressed (PointDataFormatID %u)\n", filename,
                    stored);
        return -1;
    }
    const unsigned format = compressed ? stored & ~las_compression_bits : stored;
    const int last = las_last_format(minor);
    if (static_cast<int>(format) > last) {
        if (minor <= 2)
            std::printf("\nPointDataFormatID in %s is %u. Only 0, 1, 2, or 3 is accepted\n", filename, format);
        else
            std::printf("\nPointDataFormatID in %s is %u. Only 0 to %d is accepted in LAS 1.%u\n", filename, format,
                        last, minor);
        return -1;
    }
    const uint32_t length = h[105] | (h[106] << 8);

    static constexpr int16_t type_of[3][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 7, 8}};
    const int16_t las_type = minor <= 2 ? type_of[minor][format] : 0;
    // 1.0 and 1.1 define formats 0 and 1 only: a file of theirs declaring 2 or 3 is read with its
    // own record length, which must at least hold the 20 bytes every format shares (X, Y, Z and
    // the return number among them). check_las wants the other formats' lengths exactly; a tool
    // of every version takes longer records too, their extra bytes carried.
    const uint32_t least = minor <= 1 && format >= 2 ? 20 : las_record_size(format);
    if (minor <= 1 && format >= 2 ? length < 20 : legacy ? length != least : length < least) {
        std::printf("\nData format of %s (%u) is incompatible with Length of Data Record (%u)\n", filename, format,
                    length);
        return -1;
    }
    // 1.3 and 1.4 read fields beyond byte 227, which a smaller HeaderSize would put among the VLRs.
    const uint32_t headerSize = h[94] | (h[95] << 8);
    if (minor >= 3 && headerSize < headerBytes) {
        std::printf("\nHeaderSize of %s is %u, below the %u bytes of a LAS 1.%u header\n", filename, headerSize,
                    headerBytes, minor);
        return -1;
    }
    const uint32_t inside = minor >= 3 ? headerSize : LAS_HEADER_SIZE;
    const uint32_t offset = get_u32(h + 96);
    if (offset < inside) {
        std::printf("\nOffsetToData of %s is %u, inside the %u-byte header\n", filename, offset, inside);
        return -1;
    }
    if (!sized || static_cast<unsigned long long>(st.st_size) < offset) {
        std::printf("\n%s ends at byte %lld, before its OffsetToData (%u)\n", filename,
                    static_cast<long long>(st.st_size), offset);
        return -1;
    }
    if (legacy) return las_type;

    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t count = minor == 4 ? get_u64(h + 247) : get_u32(h + 107);
    const uint64_t held = (size - offset) / length;
    if (!compressed && held < count) {
        std::printf("\nFile %s holds %llu whole point records, fewer than the %llu its header states\n", filename,
                    static_cast<unsigned long long>(held), static_cast<unsigned long long>(count));
        return -1;
    }
    // The compressed points' end is known only from their chunk table: what follows them is
    // where the header places it, after OffsetToData.
    const uint64_t end = compressed ? offset : offset + count * length;
    const uint64_t waveform = minor >= 3 ? get_u64(h + 227) : 0;
    const uint64_t evlr = minor == 4 ? get_u64(h + 235) : 0;
    const uint32_t evlrs = minor == 4 ? get_u32(h + 243) : 0;
    // What follows the points moves with them when records are dropped, so a position among the
    // header, the VLRs or the points cannot be told apart from one that must move.
    struct Position {
        const char* what;
        uint64_t at;
        uint64_t bytes;  // what must lie inside the file from there
    };
    const Position positions[] = {{"waveform data packet record", waveform, sizeof(LAS14EVLRHeader)},
                                  {"first extended VLR", evlr, evlrs > 0 ? sizeof(LAS14EVLRHeader) : 0}};
    for (const Position& p : positions) {
        if (p.at == 0) continue;
        if (p.at < end) {
            std::printf("\n%s states its %s at byte %llu, before the end of its point records (%llu)\n", filename,
                        p.what, static_cast<unsigned long long>(p.at), static_cast<unsigned long long>(end));
            return -1;
        }
        if (p.at > size || size - p.at < p.bytes) {
            std::printf("\n%s states its %s at byte %llu, past its end (%llu bytes)\n", filename, p.what,
                        static_cast<unsigned long long>(p.at), static_cast<unsigned long long>(size));
            return -1;
        }
    }
    file->VersionMinor = minor;
    file->PointDataFormatID = format;
    file->PointDataRecordLength = length;
    file->HeaderBytes = headerBytes;
    file->OffsetToData = offset;
    file->NumberOfPointRecords = count;
    file->EndOfPointRecords = end;
    if (compressed) {
        file->EndOfPointRecords = size;
        for (const Position& p : positions)
            if (p.at != 0 && p.bytes != 0 && p.at < file->EndOfPointRecords) file->EndOfPointRecords = p.at;
    }
    file->StartOfWaveformDataPacketRecord = waveform;
    file->StartOfFirstExtendedVariableLengthRecord = evlr;
    file->NumberOfExtendedVariableLengthRecords = evlrs;
    file->FileSize = size;
    return 0;
}

}  // namespace

int16_t check_las_content(const char* filename) { return classify_las(filename, true, nullptr); }

int16_t check_las_file(const char* filename, LASFile* file) {
    if (file_access(filename) < 0) {
        error_msg(1, filename);
        return -1;
    }
    if (extension_check(filename, "las", true) < 0) return -1;
    return classify_las(filename, false, file);
}

bool las_named_laz(const char* filename) {
    const size_t len = std::strlen(filename);
    return len > 4 && filename[len - 4] == '.' && same_extension(filename + len - 3, "laz", true);
}

int16_t check_laz_file(const char* filename, LASFile* file) {
    if (file_access(filename) < 0) {
        error_msg(1, filename);
        return -1;
    }
    if (extension_check(filename, "laz", true) < 0) return -1;
    return classify_las(filename, false, file, true);
}

// ---------------------------------------------------------------------------------------------
// Header recomputation
// ---------------------------------------------------------------------------------------------

namespace {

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
// registers in memory and store them for every record.
[[gnu::target_clones("sse4.1", "default")]] RecordSums add_records3(const unsigned char* block, size_t got,
                                                                   size_t length, RecordSums s) {
    for (size_t k = 0; k < got; ++k) add_record<2>(s, block + k * length);
    return s;
}
[[gnu::target_clones("sse4.1", "default")]] RecordSums add_records4(const unsigned char* block, size_t got,
                                                                   size_t length, RecordSums s) {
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

// ---------------------------------------------------------------------------------------------
// Argument checks and banner
// ---------------------------------------------------------------------------------------------

void credits() {
    std::printf("\nQuorvex LiDAR Utilities");
    std::printf("\n\nDeveloped and maintained by %s", QUORVEX_MAINTAINER);
    std::printf("\n%s", QUORVEX_ORGANISATION);
    std::printf("\n%s", QUORVEX_ADDRESS);
    std::printf("\n\n** No warranty regarding script behavior is given or implied **");
    std::printf("\n** Acknowledging the author's efforts ensures script updates and availability **\n");
}

void check_numeric_argument(const char* str) {
    int points = 0;
    int minuses = 0;
    bool only_allowed = true;
    for (const char* c = str; *c != '\0'; ++c) {
        if (*c == '.') ++points;
        else if (*c == '-') ++minuses;
        else if (*c < '0' || *c > '9') only_allowed = false;
    }
    const bool lone_sign = std::strcmp(str, ".") == 0 || std::strcmp(str, "-") == 0;
    if (!only_allowed || points > 1 || minuses > 1 || lone_sign) fatal("\nInvalid argument value (%s)\n", str);
}

int16_t check_YN(const char* text) {
    for (const char* ok : {"Y", "N", "y", "n"})
        if (std::strcmp(text, ok) == 0) return 0;
    std::printf("\nASCII Header Flag should be either Y (y) or N (n)\n");
    return -1;
}

void check_DEM(const char* str) {
    if (check_file_extension(str, "asc") < 0 && check_file_extension(str, "flt") < 0)
        fatal("\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n");
    if (check_file_extension(str, "flt") < 0) return;
    // Exactly the name without its extension and ".hdr": the rule the family's tools document.
    const std::string header = std::string(str, std::strlen(str) - 4) + ".hdr";
    if (file_access(header.c_str()) < 0)
        fatal("\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n");
}

std::string DEM_header_name(const char* dem) {
    const size_t length = std::strlen(dem);
    const std::string stem(dem, length >= 4 ? length - 4 : 0);
    const std::string lower = stem + ".hdr";
    if (length < 4) return lower;
    // The eight ways of writing "hdr", as bits: bit 2 upper-cases the 'h', bit 1 the 'd', bit 0
    // the 'r'. Lower case first, then the case of the grid's own extension, then the others.
    unsigned own = 0;
    for (int k = 0; k < 3; ++k)
        if (std::isupper(static_cast<unsigned char>(dem[length - 3 + k]))) own |= 4u >> k;
    unsigned ways[8] = {0};
    int count = 1;
    if (own != 0) ways[count++] = own;
    for (unsigned way = 1; way < 8; ++way)
        if (way != own) ways[count++] = way;
    struct stat st {};
    for (const unsigned way : ways) {
        std::string name = stem + ".";
        for (int k = 0; k < 3; ++k) name += way & (4u >> k) ? "HDR"[k] : "hdr"[k];
        if (stat(name.c_str(), &st) == 0) return name;
    }
    return lower;
}

// ---------------------------------------------------------------------------------------------
// Header initialisers
// ---------------------------------------------------------------------------------------------

namespace {

// The three versions share every offset, so one routine fills the block through the 1.2
// names; it works on a copy so that the bytes it must not touch come back as they were.
template <class Header>
void initialize_header(Header* ph, uint8_t minor) {
    static_assert(sizeof(Header) == sizeof(LAS12Header));
    LAS12Header h;
    std::memcpy(&h, ph, sizeof h);
    std::memcpy(h.LASF, "LASF", 4);
    h.FileSourceID = 0;
    h.GlobalEncoding = 0;
    h.GUIDData1 = 0;
    h.GUIDData2 = 0;
    h.GUIDData3 = 0;
    h.GUIDData4[0] = 0;
    h.VersionMajor = 1;
    h.VersionMinor = minor;
    h.SystemIdentifier[0] = '\0';
    std::memcpy(h.GeneratingSoftware, "Quorvex LiDAR Utilities", 24);
    h.FileCreationDay = 0;
    h.FileCreationYear = 0;
    h.HeaderSize = LAS_HEADER_SIZE;
    h.OffsetToData = LAS_HEADER_SIZE;
    h.NumberOfVariableLengthRecords = 0;
    h.PointDataFormatID = 0;
    h.PointDataRecordLength = 0;
    h.NumberOfPointReturns = 0;
    // The array sits at byte 111 of a packed block: cleared bytewise, never through a uint32_t
    // reference, which would be misaligned.
    std::memset(h.NumberOfPointsByReturn, 0, sizeof h.NumberOfPointsByReturn);
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = 1.0;
    h.XOffset = h.YOffset = h.ZOffset = 0.0;
    h.MaxX = h.MinX = h.MaxY = h.MinY = h.MaxZ = h.MinZ = 0.0;
    std::memcpy(ph, &h, sizeof h);
}

}  // namespace

void initialize_header10(LAS10Header* ph) { initialize_header(ph, 0); }
void initialize_header11(LAS11Header* ph) { initialize_header(ph, 1); }
void initialize_header12(LAS12Header* ph) { initialize_header(ph, 2); }

// ---------------------------------------------------------------------------------------------
// Index-carrying quicksorts
// ---------------------------------------------------------------------------------------------

namespace {

// The one partition scheme behind all eight sorts: the middle element as pivot, both scans
// stopping on keys equal to it. Of the two parts a partition leaves, the smaller is sorted by
// recursion and the larger by the next turn of the loop, so the stack stays logarithmic; the
// parts are disjoint, so the order in which they are sorted changes nothing in the result.
//
// deep is the depth budget of the parallel forms: each level below hands on one less, and
// from 0 on the plain sort (a negative budget) takes over. Both run on the calling thread
// with the same partitions, so the budget never changes the order produced.
template <class Key>
void sort_range(Key* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep) {
    while (left < right) {
        const Key v = p[(static_cast<int64_t>(left) + right) / 2];
        int32_t i = left;
        int32_t j = right;
        do {
            while (p[i] < v && i < right) ++i;
            while (v < p[j] && j > left) --j;
            if (i <= j) {
                std::swap(p[i], p[j]);
                std::swap(p_ind[i], p_ind[j]);
                ++i;
                --j;
            }
        } while (i <= j);

        const int32_t below = deep > 0 ? deep - 1 : -1;
        if (static_cast<int64_t>(j) - left < static_cast<int64_t>(right) - i) {
            if (left < j) sort_range(p, left, j, p_ind, below);
            left = i;
        } else {
            if (i < right) sort_range(p, i, right, p_ind, below);
            right = j;
        }
        deep = below;
    }
}

constexpr int32_t PARALLEL_DEPTH = 15;

}  // namespace

void l_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind) { sort_range(p, left, right, p_ind, -1); }
void d_qs(double* p, int32_t left, int32_t right, int32_t* p_ind) { sort_range(p, left, right, p_ind, -1); }
void l_parallel_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep) {
    sort_range(p, left, right, p_ind, deep);
}
void d_parallel_qs(double* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep) {
    sort_range(p, left, right, p_ind, deep);
}
// A count of 1 or less has nothing to sort (and count - 1 must not overflow).
void l_quicksort(int32_t* p, int32_t count, int32_t* p_ind) {
    if (count > 1) l_qs(p, 0, count - 1, p_ind);
}
void d_quicksort(double* p, int32_t count, int32_t* p_ind) {
    if (count > 1) d_qs(p, 0, count - 1, p_ind);
}
void l_parallel_quicksort(int32_t* p, int32_t count, int32_t* p_ind) {
    if (count > 1) l_parallel_qs(p, 0, count - 1, p_ind, PARALLEL_DEPTH);
}
void d_parallel_quicksort(double* p, int32_t count, int32_t* p_ind) {
    if (count > 1) d_parallel_qs(p, 0, count - 1, p_ind, PARALLEL_DEPTH);
}
