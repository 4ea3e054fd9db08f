// What the LAZ tests share: a LAZ file's header fields read at their offsets, its laszip VLR
// found by walking the VLRs, and the whole file decoded through the library's reader.
#ifndef LAZ_SUPPORT_H
#define LAZ_SUPPORT_H

#include "laz/laz.h"
#include "las_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace lazt {

using fixture::Bytes;

inline uint64_t le(const Bytes& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// Header size 94, OffsetToData 96, VLR count 100, format 104, record length 105, legacy count
// 107, and the 64-bit count of LAS 1.4 at 247.
struct Las {
    Bytes bytes;
    uint64_t offset = 0, count = 0;
    uint16_t length = 0;
    uint8_t format = 0;
};

inline Las parse_las(Bytes bytes) {
    Las l;
    l.bytes = std::move(bytes);
    l.offset = le(l.bytes, 96, 4);
    l.format = l.bytes[104];
    l.length = static_cast<uint16_t>(le(l.bytes, 105, 2));
    l.count = le(l.bytes, 107, 4);
    if (l.bytes[25] == 4 && l.count == 0) l.count = le(l.bytes, 247, 8);
    return l;
}

inline Las read_las(const std::string& path) { return parse_las(fixture::read_file(path)); }

// The records of an uncompressed file.
inline Bytes records_of(const Las& l) {
    return Bytes(l.bytes.begin() + static_cast<long>(l.offset),
                 l.bytes.begin() + static_cast<long>(l.offset + l.count * l.length));
}

// The laszip VLR's payload (VLR headers of 54 bytes: user id at 2, record id 18, length 20).
inline Bytes laszip_payload(const Las& l) {
    size_t at = le(l.bytes, 94, 2);
    for (uint64_t i = 0, n = le(l.bytes, 100, 4); i < n; ++i) {
        const size_t len = le(l.bytes, at + 20, 2);
        if (std::memcmp(&l.bytes[at + 2], "laszip encoded", 14) == 0 && le(l.bytes, at + 18, 2) == 22204)
            return Bytes(l.bytes.begin() + static_cast<long>(at + 54),
                         l.bytes.begin() + static_cast<long>(at + 54 + len));
        at += 54 + len;
    }
    return {};
}

// Every record of the LAZ file at path, decoded in blocks of `block` records.
// With `lent`, every other call takes the records where the reader has them (laz_next_records,
// at most a block, and changes them once copied: they are the caller's), the others through
// laz_read_records.
inline Bytes decode_file(const std::string& path, size_t block = 1 << 16, bool lent = false) {
    const Las l = read_las(path);
    const Bytes vlr = laszip_payload(l);
    LazInfo info;
    std::string problem;
    if (!laz_parse_vlr(vlr.data(), vlr.size(), info, problem)) {
        ADD_FAILURE() << path << ": " << problem;
        return {};
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    LazReader r;
    laz_reader_open(r, f, path.c_str(), info, {l.offset, l.count, l.length, l.bytes.size()});
    Bytes out(l.count * l.length);
    Bytes buffer(block * l.length);
    for (uint64_t done = 0, call = 0; done < l.count; ++call) {
        const size_t most = static_cast<size_t>(std::min<uint64_t>(block, l.count - done));
        if (!lent || call % 2 == 1) {
            laz_read_records(r, out.data() + done * l.length, most);
            done += most;
            continue;
        }
        uint8_t* at = nullptr;
        const size_t n = laz_next_records(r, buffer.data(), most, &at);
        if (n == 0 || n > most) {
            ADD_FAILURE() << path << ": " << n << " records lent where " << most << " were asked for";
            break;
        }
        std::copy(at, at + n * l.length, out.begin() + static_cast<long>(done * l.length));
        for (size_t i = 0; i < n * l.length; ++i) at[i] ^= 0x5A;
        done += n;
    }
    std::fclose(f);
    return out;
}

// The first byte where two buffers differ, or their common length.
inline size_t first_difference(const Bytes& a, const Bytes& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace lazt

#endif
