// The checks of a LAS or LAZ file: its name, its extension, its header.
#include "las/check.h"

#include "las/layouts.h"
#include "las/versions.h"
#include "support/checked_io.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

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

namespace {

uint32_t get_u32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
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
