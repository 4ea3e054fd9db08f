#include "tile_extent.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// The sample: GROUPS runs of RUN consecutive records, one read each, evenly spread; a file of
// at most GROUPS x RUN records is read whole. The TRIM records farthest out at each end of
// each axis are left out, so that a stray point (or a few) does not stretch the box.
constexpr uint64_t GROUPS = 256, RUN = 8;
constexpr size_t TRIM = 8;

}  // namespace

TileExtent tileOfPoints(const LASBlockReader& reader, const LAS14Header& h, uint64_t points) {
    const TileExtent header{h.MinX, h.MinY, h.MaxX, h.MaxY, points};
    if (reader.compressed || points == 0) return header;
    const uint64_t length = reader.las.PointDataRecordLength;
    const bool whole = points <= GROUPS * RUN;
    const uint64_t groups = whole ? 1 : GROUPS, run = whole ? points : RUN;
    std::vector<unsigned char> bytes(run * length);
    std::vector<double> xs, ys;
    xs.reserve(groups * run);
    ys.reserve(groups * run);
    for (uint64_t g = 0; g < groups; ++g) {
        const uint64_t first = whole ? 0 : g * (points - run) / (GROUPS - 1);
        const off_t at = static_cast<off_t>(reader.las.OffsetToData + first * length);
        // A sample that cannot be read leaves the header's bounds; the pass reads the file
        // and reports what is wrong with it.
        if (pread(fileno(reader.file.get()), bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
            return header;
        for (uint64_t k = 0; k < run; ++k) {
            int32_t xy[2];
            std::memcpy(xy, bytes.data() + k * length, sizeof xy);
            xs.push_back(xy[0] * h.XScaleFactor + h.XOffset);
            ys.push_back(xy[1] * h.YScaleFactor + h.YOffset);
        }
    }
    const size_t trim = whole ? 0 : TRIM;
    auto span = [trim](std::vector<double>& v, double& lo, double& hi) {
        std::nth_element(v.begin(), v.begin() + trim, v.end());
        lo = v[trim];
        std::nth_element(v.begin(), v.end() - 1 - trim, v.end());
        hi = v[v.size() - 1 - trim];
    };
    TileExtent tile{0, 0, 0, 0, points};
    span(xs, tile.minx, tile.maxx);
    span(ys, tile.miny, tile.maxy);
    return tile;
}
