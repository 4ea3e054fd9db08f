// The LAZ reader on arbitrary file bytes: the header's fields read at their offsets, the laszip
// VLR found among the VLRs, every record decoded in blocks, the chunks by a pool of threads. The records of the first chunk are
// then encoded and decoded again, which must give them back exactly: the encoder takes any
// records, whatever the decoder made of the input.
#include "fuzz_common.h"

#include "laz/laz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The laszip VLR's payload among the VLRs between the header and OffsetToData (54-byte VLR
// headers: user id at 2, record id 18, length 20); empty when there is none.
std::vector<uint8_t> find_payload(const uint8_t* data, size_t size) {
    const uint64_t header = le(data + 94, 2), offset = std::min<uint64_t>(le(data + 96, 4), size);
    uint64_t at = header;
    for (uint64_t i = 0, n = le(data + 100, 4); i < n && at + 54 <= offset; ++i) {
        const uint64_t len = le(data + at + 20, 2);
        if (at + 54 + len > offset) break;
        if (std::memcmp(data + at + 2, "laszip encoded", 14) == 0 && le(data + at + 18, 2) == 22204)
            return std::vector<uint8_t>(data + at + 54, data + at + 54 + len);
        at += 54 + len;
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    if (size < 227) return 0;
    const std::vector<uint8_t> payload = find_payload(data, size);
    LazInfo info;
    std::string problem;
    if (payload.empty() || !laz_parse_vlr(payload.data(), payload.size(), info, problem)) return 0;
    LazPointData points;
    points.offset = le(data + 96, 4);
    points.record_length = static_cast<uint16_t>(le(data + 105, 2));
    points.point_count = le(data + 107, 4);
    if (data[25] == 4 && size >= 255 && points.point_count == 0) points.point_count = le(data + 247, 8);
    points.file_size = size;
    if (points.record_length == 0) return 0;
    static const std::string path = scratch_path("input.laz");
    write_bytes(path, data, size);
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return 0;
    // Three threads whatever the machine: chunks decoded ahead by the pool, as a run has them.
    set_work_threads(3);
    survive_refusal([&] {
        LazReader r;
        laz_reader_open(r, file.get(), path.c_str(), info, points);
        const size_t block = 512;
        std::vector<uint8_t> records(block * points.record_length);
        std::vector<uint8_t> first;
        for (uint64_t done = 0; done < points.point_count; done += block) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block, points.point_count - done));
            laz_read_records(r, records.data(), n);
            if (done == 0)
                first.assign(records.begin(), records.begin() + static_cast<long>(n * points.record_length));
        }
        if (first.empty()) return;
        const uint64_t n = first.size() / points.record_length;
        const std::vector<uint8_t> chunk = laz_encode_chunk(info, points.record_length, first.data(), n);
        std::vector<uint8_t> again(first.size());
        if (!laz_decode_chunk(info, points.record_length, chunk.data(), chunk.size(), n, again.data()) ||
            again != first)
            std::abort();
    });
    return 0;
}
