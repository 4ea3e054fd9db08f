// The LAZ codec alone, on real files: decoding speed on one core in points a second (the whole
// file through the reader, in blocks of 65536 records, against reading its bytes), encoding
// speed, and the size of the point data our encoder writes for the decoded records against the
// size the file's own writer made. Each case and its baseline run in turns; medians are printed.
//
//   bench_laz [--reps N] <file.laz> ...
//   bench_laz --compress <in.las> <out.laz>     (LAS 1.0 to 1.2, formats 0 to 3: to time lasgen's
//                                                tiles; the header and VLRs are copied, the
//                                                laszip VLR added)
//   bench_laz --compress6 <in.las> <out.laz>    (the same points as format 6 in LAS 1.4, layered:
//                                                every field carried over, the scan angle rank
//                                                in steps of 0.006 degrees)
#include "laz/laz.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes slurp(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::perror(path);
        std::exit(1);
    }
    Bytes b;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

uint64_t le(const Bytes& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct File {
    std::string path;
    Bytes bytes;
    LazInfo info;
    LazPointData data;
};

bool open_file(const char* path, File& f) {
    f.path = path;
    f.bytes = slurp(path);
    f.data.offset = le(f.bytes, 96, 4);
    f.data.record_length = static_cast<uint16_t>(le(f.bytes, 105, 2));
    f.data.point_count = le(f.bytes, 107, 4);
    if (f.bytes[25] == 4 && f.data.point_count == 0) f.data.point_count = le(f.bytes, 247, 8);
    f.data.file_size = f.bytes.size();
    size_t at = le(f.bytes, 94, 2);
    for (uint64_t i = 0, n = le(f.bytes, 100, 4); i < n; ++i) {
        const size_t len = le(f.bytes, at + 20, 2);
        if (std::memcmp(&f.bytes[at + 2], "laszip encoded", 14) == 0) {
            std::string problem;
            return laz_parse_vlr(&f.bytes[at + 54], len, f.info, problem) &&
                   laz_unsupported(f.info, f.data.record_length).empty();
        }
        at += 54 + len;
    }
    return false;
}

Bytes decode(const File& f) {
    FILE* in = std::fopen(f.path.c_str(), "rb");
    LazReader r;
    laz_reader_open(r, in, f.path.c_str(), f.info, f.data);
    Bytes out(f.data.point_count * f.data.record_length);
    const uint64_t block = 65536;
    for (uint64_t done = 0; done < f.data.point_count; done += block)
        laz_read_records(r, out.data() + done * f.data.record_length, std::min(block, f.data.point_count - done));
    std::fclose(in);
    return out;
}

// The point data our encoder writes for the records, with the file's own items and chunk size.
uint64_t encode(const File& f, const Bytes& records) {
    FILE* out = std::tmpfile();
    LazWriter w;
    laz_writer_open(w, out, "bench", f.info, f.data.record_length);
    laz_write_records(w, records.data(), f.data.point_count);
    laz_writer_finish(w);
    const long size = std::ftell(out);
    std::fclose(out);
    return static_cast<uint64_t>(size);
}

// A LAS 1.0 to 1.2 file's points as format 6 under a LAS 1.4 header: X, Y, Z and intensity as
// they are; the return number and count; the classification's flag bits as classification
// flags, the scan direction and edge bits, the class; the scan angle rank in steps of 0.006
// degrees; user data, point source ID and GPS time (0 without).
Bytes as_format_6(const Bytes& las) {
    const uint64_t offset = le(las, 96, 4), count = le(las, 107, 4);
    const uint16_t length = static_cast<uint16_t>(le(las, 105, 2));
    const bool gps = las[104] == 1 || las[104] == 3;
    Bytes out(las.begin(), las.begin() + 227);
    out.resize(375 + count * 30, 0);
    out[25] = 4;
    out[104] = 6;
    const uint16_t header = 375, record = 30;
    const uint32_t data = 375, none = 0;
    std::memcpy(&out[94], &header, 2);
    std::memcpy(&out[96], &data, 4);
    std::memcpy(&out[100], &none, 4);
    std::memcpy(&out[105], &record, 2);
    std::memset(&out[107], 0, 24);
    std::memcpy(&out[247], &count, 8);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* p = &las[offset + i * length];
        uint8_t* q = &out[375 + i * 30];
        std::memcpy(q, p, 14);
        q[14] = static_cast<uint8_t>((p[14] & 7) | ((p[14] >> 3) & 7) << 4);
        q[15] = static_cast<uint8_t>((p[15] >> 5) | (p[14] & 0xC0));
        q[16] = p[15] & 0x1F;
        q[17] = p[17];
        const int16_t angle = static_cast<int16_t>(std::lround(static_cast<int8_t>(p[16]) / 0.006));
        std::memcpy(q + 18, &angle, 2);
        std::memcpy(q + 20, p + 18, 2);
        if (gps) std::memcpy(q + 22, p + 20, 8);
    }
    return out;
}

// A LAZ copy of a LAS file of format 0 to 3 (or 6 to 8), our encoder's chunks of 50000.
int compress(const char* from, const char* to, bool format_6) {
    Bytes las = slurp(from);
    if (format_6) las = as_format_6(las);
    const uint64_t offset = le(las, 96, 4);
    const uint64_t count = las[104] >= 6 ? le(las, 247, 8) : le(las, 107, 4);
    const uint16_t length = static_cast<uint16_t>(le(las, 105, 2));
    LazInfo info;
    if (!laz_info_for_format(las[104], length, info)) {
        std::fprintf(stderr, "%s: not of point format 0 to 3 or 6 to 8\n", from);
        return 1;
    }
    const Bytes payload = laz_vlr_bytes(info);
    Bytes vlr(54, 0);
    std::memcpy(&vlr[2], "laszip encoded", 14);
    vlr[18] = static_cast<uint8_t>(laz_vlr_record_id);
    vlr[19] = static_cast<uint8_t>(laz_vlr_record_id >> 8);
    vlr[20] = static_cast<uint8_t>(payload.size());
    vlr[21] = static_cast<uint8_t>(payload.size() >> 8);
    vlr.insert(vlr.end(), payload.begin(), payload.end());
    Bytes head(las.begin(), las.begin() + static_cast<long>(offset));
    head.insert(head.end(), vlr.begin(), vlr.end());
    const uint32_t new_offset = static_cast<uint32_t>(head.size());
    const uint32_t vlrs = static_cast<uint32_t>(le(las, 100, 4)) + 1;
    std::memcpy(&head[96], &new_offset, 4);
    std::memcpy(&head[100], &vlrs, 4);
    head[104] = static_cast<uint8_t>(head[104] | 0x80);
    FILE* out = std::fopen(to, "wb");
    if (out == nullptr) {
        std::perror(to);
        return 1;
    }
    std::fwrite(head.data(), 1, head.size(), out);
    LazWriter w;
    laz_writer_open(w, out, to, info, length);
    laz_write_records(w, las.data() + offset, count);
    laz_writer_finish(w);
    std::fclose(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--compress") == 0) return compress(argv[2], argv[3], false);
    if (argc == 4 && std::strcmp(argv[1], "--compress6") == 0) return compress(argv[2], argv[3], true);
    int reps = 7;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--reps") == 0) {
        reps = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: bench_laz [--reps N] <file.laz> ...\n");
        return 2;
    }
    std::printf("%-40s %9s %12s %12s %9s %12s %12s %12s %8s\n", "file", "points", "decode s", "points/s",
                "read s", "encode s", "our bytes", "their bytes", "size");
    uint64_t all_points = 0;
    double all_decode = 0;
    for (int a = first; a < argc; ++a) {
        File f;
        if (!open_file(argv[a], f)) {
            std::printf("%-40s not a LAZ file this codec decodes\n", argv[a]);
            continue;
        }
        std::vector<double> dec, rd, enc;
        Bytes records;
        uint64_t ours = 0;
        for (int k = 0; k < reps; ++k) {
            auto t = std::chrono::steady_clock::now();
            records = decode(f);
            dec.push_back(seconds_since(t));
            t = std::chrono::steady_clock::now();
            const Bytes raw = slurp(argv[a]);
            rd.push_back(seconds_since(t));
            t = std::chrono::steady_clock::now();
            ours = encode(f, records);
            enc.push_back(seconds_since(t));
        }
        const uint64_t theirs = f.bytes.size() - f.data.offset;
        const double d = median(dec);
        all_points += f.data.point_count;
        all_decode += d;
        const char* name = std::strrchr(argv[a], '/');
        std::printf("%-40s %9llu %12.4f %12.0f %9.4f %12.4f %12llu %12llu %8.4f\n", name ? name + 1 : argv[a],
                    static_cast<unsigned long long>(f.data.point_count), d, f.data.point_count / d, median(rd),
                    median(enc), static_cast<unsigned long long>(ours), static_cast<unsigned long long>(theirs),
                    static_cast<double>(ours) / static_cast<double>(theirs));
    }
    if (all_decode > 0)
        std::printf("decoding, all files: %.0f points/s on one core (target >= 5000000)\n", all_points / all_decode);
    return 0;
}
