#include "tile_extent.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// A LAS file's sample: GROUPS runs of RUN consecutive records, one read each, evenly spread; a
// file of at most GROUPS x RUN records is read whole. The TRIM records farthest out at each end
// of each axis are left out, so that a stray point (or a few) does not stretch the box.
constexpr uint64_t GROUPS = 256, RUN = 8;
constexpr size_t TRIM = 8;

// A LAZ file's sample is the first record of each chunk, the one stored undecoded: one record
// each 50000 as most writers chunk them, so a sparse one. Below FEWEST_CHUNKS the header's
// bounds are taken. Otherwise one record in TRIM_SHARE at each end of each axis is left out
// (at least one, so a stray record that begins a chunk, as the first record of a file may
// well be, is left out too); and since so few records leave the box short of the bulk of the
// points, it is grown by MARGIN of its larger side on every side, and kept within the header's
// bounds when these hold the sample's box: a true header still gives its own box, a stray point
// stretches it no further than the margin, and bounds that do not hold the points (left at 0,
// say) are not used.
constexpr size_t FEWEST_CHUNKS = 16;
constexpr size_t TRIM_SHARE = 256;
constexpr double MARGIN = 0.25;

// The points' coordinates in the records (X and Y are the first fields of every format).
void addCoordinates(const unsigned char* records, size_t count, size_t length, const LAS14Header& h,
                    std::vector<double>& xs, std::vector<double>& ys) {
    for (size_t k = 0; k < count; ++k) {
        int32_t xy[2];
        std::memcpy(xy, records + k * length, sizeof xy);
        xs.push_back(xy[0] * h.XScaleFactor + h.XOffset);
        ys.push_back(xy[1] * h.YScaleFactor + h.YOffset);
    }
}

// The box of the coordinates less the `trim` farthest out at each end of each axis.
TileExtent trimmedBox(std::vector<double>& xs, std::vector<double>& ys, size_t trim, uint64_t points) {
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

TileExtent tileOfChunks(const LASBlockReader& reader, const LAS14Header& h, const TileExtent& header) {
    const size_t length = reader.las.PointDataRecordLength;
    const std::vector<unsigned char> firsts = las_chunk_first_records(&reader);
    const size_t n = firsts.size() / length;
    if (n < FEWEST_CHUNKS) return header;
    std::vector<double> xs, ys;
    xs.reserve(n);
    ys.reserve(n);
    addCoordinates(firsts.data(), n, length, h, xs, ys);
    TileExtent tile = trimmedBox(xs, ys, std::max<size_t>(1, n / TRIM_SHARE), header.points);
    const bool held = header.minx <= tile.minx && tile.maxx <= header.maxx && header.miny <= tile.miny &&
                      tile.maxy <= header.maxy;
    const double grow = MARGIN * std::max(tile.maxx - tile.minx, tile.maxy - tile.miny);
    tile.minx -= grow;
    tile.miny -= grow;
    tile.maxx += grow;
    tile.maxy += grow;
    if (!held) return tile;
    return {std::max(tile.minx, header.minx), std::max(tile.miny, header.miny), std::min(tile.maxx, header.maxx),
            std::min(tile.maxy, header.maxy), header.points};
}

}  // namespace

TileExtent tileOfPoints(const LASBlockReader& reader, const LAS14Header& h, uint64_t points) {
    const TileExtent header{h.MinX, h.MinY, h.MaxX, h.MaxY, points};
    if (points == 0) return header;
    if (reader.compressed) return tileOfChunks(reader, h, header);
    const uint64_t length = reader.las.PointDataRecordLength;
    const bool whole = points <= GROUPS * RUN;
    const uint64_t groups = whole ? 1 : GROUPS, run = whole ? points : RUN;
    std::vector<unsigned char> bytes(run * length);
    std::vector<double> xs, ys;
    xs.reserve(groups * run);
    ys.reserve(groups * run);
    for (uint64_t g = 0; g < groups; ++g) {
        const uint64_t first = whole ? 0 : g * (points - run) / (GROUPS - 1);
        const uint64_t at = reader.las.OffsetToData + first * length;
        // A sample that cannot be read leaves the header's bounds; the pass reads the file
        // and reports what is wrong with it.
        if (pread_fully(fileno(reader.file.get()), bytes.data(), bytes.size(), at) != bytes.size())
            return header;
        addCoordinates(bytes.data(), run, length, h, xs, ys);
    }
    return trimmedBox(xs, ys, whole ? 0 : TRIM, points);
}
