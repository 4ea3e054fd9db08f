// Writes LAZ files through the library's encoder for the reference decoder to read back: each
// case as NAME.laz beside NAME.records, the records written. Byte-built records of every point
// format 0 to 3 (extra bytes too, one point, several chunks) and 6 to 8 (every crafted sequence
// of laz_records14.h in every item layout, one point, several chunks), and, when the shared
// data folder is given and present, the records of each real file under the header of its
// uncompressed twin (a LAS 1.0 or 1.1 header marked 1.2, the oldest version laz-perf reads).
//
//   write_laz_cases <output folder> [<shared data folder>]
#include "laz/laz.h"
#include "laz_bytes.h"
#include "laz_records.h"
#include "laz_records14.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

using fixture::Bytes;
using fixture::put;

namespace {

bool write_case(const std::string& folder, const std::string& name, Bytes head, uint8_t format, uint16_t length,
                const Bytes& records, uint32_t chunk_size) {
    LazInfo info;
    if (!laz_info_for_format(format, length, info)) return false;
    info.chunk_size = chunk_size;
    // The header points past one VLR, the laszip one, and marks the format as compressed.
    Bytes vlr_payload = laz_vlr_bytes(info);
    const Bytes vlr = fixture::vlr("laszip encoded", 22204, vlr_payload);
    // Formats 6 to 8 under a LAS 1.4 header of 375 bytes, its 64-bit point count at 247 (the
    // legacy count at 107 left 0); the others under 227 bytes.
    const uint16_t header_size = format >= 6 ? 375 : 227;
    head.resize(header_size);
    if (format >= 6) {
        head[25] = 4;
        put<uint32_t>(head, 107, 0);
        put<uint64_t>(head, 247, records.size() / length);
    }
    // laz-perf reads LAS 1.2 and later only; 1.0 and 1.1 headers have the same 227 bytes.
    if (head[25] < 2) head[25] = 2;
    head[104] = static_cast<uint8_t>(format | 0x80);
    put<uint16_t>(head, 94, header_size);
    put<uint32_t>(head, 96, static_cast<uint32_t>(header_size + vlr.size()));
    put<uint32_t>(head, 100, 1);
    fixture::append(head, vlr);
    const std::string path = folder + "/" + name + ".laz";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(head.data(), 1, head.size(), f);
    LazWriter w;
    laz_writer_open(w, f, path.c_str(), info, length);
    laz_write_records(w, records.data(), records.size() / length);
    laz_writer_finish(w);
    std::fclose(f);
    fixture::write_file(folder + "/" + name + ".records", records);
    return true;
}

// GPS times (the bits of the doubles) at the edges of the time coder: a step of -1 made the
// usual one, then steps whose multiple of it lies beyond 32 bits, the same time again, jumps no
// sequence reaches and moves back to older sequences; laid over the records' times from the
// first on.
void lay_gps_steps(Bytes& records, uint16_t length, size_t gps_at) {
    const uint64_t t0 = uint64_t{1} << 40, far = uint64_t{1} << 60;
    const uint64_t times[] = {t0, t0 - 1, t0 - 2, t0 - 2 - (uint64_t{1} << 31), t0 - 3, t0 - 3 + 0x7FFFFFFF,
                              t0 - 3 + 0x7FFFFFFF, t0 - 1000, far, far + 5, t0 - 999, far + 10, far + 15,
                              t0 - 998, t0 + (uint64_t{1} << 33), far + 20, far + 20, t0 - 997};
    for (size_t i = 0; i < std::size(times) && (i + 1) * length <= records.size(); ++i)
        std::memcpy(records.data() + i * length + gps_at, &times[i], 8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: write_laz_cases <output folder> [<shared data folder>]\n");
        return 2;
    }
    const std::string folder = argv[1];
    struct Case { int format; uint16_t extra; uint32_t count, chunk; };
    const Case cases[] = {
        {0, 0, 1, 50000},   {0, 0, 300, 50000}, {1, 0, 300, 50000}, {2, 0, 300, 50000},
        {3, 0, 300, 50000}, {3, 0, 120001, 50000}, {1, 3, 2000, 50000}, {3, 7, 500, 7},
    };
    for (const Case& c : cases) {
        const uint16_t length = static_cast<uint16_t>(fixture::record_length(c.format) + c.extra);
        fixture::HeaderLayout h;
        h.format = static_cast<uint8_t>(c.format);
        h.reclen = length;
        h.count = c.count;
        const std::string name = "f" + std::to_string(c.format) + "_x" + std::to_string(c.extra) + "_n" +
                                 std::to_string(c.count) + "_c" + std::to_string(c.chunk);
        Bytes records = lazt::make_records(c.format, c.extra, c.count, c.count + 3);
        const bool gps = c.format == 1 || c.format == 3;
        if (!write_case(folder, name, fixture::header(h), static_cast<uint8_t>(c.format), length, records, c.chunk)) {
            std::fprintf(stderr, "write_laz_cases: cannot write %s\n", name.c_str());
            return 1;
        }
        if (gps && c.count >= 300 && c.chunk == 50000) {
            lay_gps_steps(records, length, 20);
            if (!write_case(folder, name + "_gps_steps", fixture::header(h), static_cast<uint8_t>(c.format), length,
                            records, c.chunk)) {
                std::fprintf(stderr, "write_laz_cases: cannot write %s_gps_steps\n", name.c_str());
                return 1;
            }
        }
    }
    for (const lazt::Layout& layout : lazt::layouts) {
        Bytes all;
        for (const lazt::Sequence& q : lazt::sequences()) fixture::append(all, lazt::records_of(q.points, layout.items));
        const uint16_t length = lazt::length_of(layout.items);
        const std::string name = "f" + std::to_string(layout.format) + "_x" + std::to_string(layout.items.extra_bytes);
        fixture::HeaderLayout h;
        h.format = layout.format;
        h.reclen = length;
        const Bytes one(all.begin(), all.begin() + length);
        Bytes gps_steps = all;
        lay_gps_steps(gps_steps, length, 22);
        if (!write_case(folder, name + "_sequences", fixture::header(h), layout.format, length, all, 50000) ||
            !write_case(folder, name + "_gps_steps", fixture::header(h), layout.format, length, gps_steps, 50000) ||
            !write_case(folder, name + "_sequences_c97", fixture::header(h), layout.format, length, all, 97) ||
            !write_case(folder, name + "_one_point", fixture::header(h), layout.format, length, one, 50000)) {
            std::fprintf(stderr, "write_laz_cases: cannot write %s\n", name.c_str());
            return 1;
        }
    }
    if (argc == 3) {
        const std::string laz = std::string(argv[2]) + "/laz/";
        for (const char* name : {"autzen_trim", "lone-star", "liblas-generated", "pdal_v12_f0", "pdal_v12_f1",
                                 "pdal_v12_f2", "pdal_v12_f3", "pdal_v12_f3_extra", "pdal_v14_f6", "pdal_v14_f7",
                                 "pdal_v14_f8", "pdal_v14_f6_extra", "1.2-with-color.copc"}) {
            const std::string twin = laz + name + ".decoded.las";
            if (!std::filesystem::exists(twin)) continue;
            const Bytes b = fixture::read_file(twin);
            const uint32_t offset = fixture::get<uint32_t>(b, 96);
            const uint64_t count = b[104] >= 6 ? fixture::get<uint64_t>(b, 247) : fixture::get<uint32_t>(b, 107);
            const uint16_t length = fixture::get<uint16_t>(b, 105);
            const Bytes records(b.begin() + offset, b.begin() + offset + static_cast<size_t>(count) * length);
            if (!write_case(folder, std::string("real_") + name, Bytes(b.begin(), b.begin() + (b[104] >= 6 ? 375 : 227)), b[104], length,
                            records, laz_default_chunk_size)) {
                std::fprintf(stderr, "write_laz_cases: cannot write %s\n", name);
                return 1;
            }
        }
    }
    return 0;
}
