// lasgen: writes sample and benchmark data for Slabsift. A synthetic terrain of R x C cells as
// an ESRI ASCII grid (dem.asc) and as a binary float grid with its classic header (dem.flt,
// dem.hdr), and a LAS file of ground, low-vegetation and canopy points over it, of any version
// 1.0 to 1.4 and any point format the version defines, with extra bytes, wave packets and the
// records that follow the points (the waveform data packet record, EVLRs), written with the
// Quorvex_LiDAR library, compressed (LAZ) when its name ends in .laz. Everything is deterministic
// for a given seed.
#include "Quorvex_LiDAR.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    unsigned long long points = 100000;
    int format = 3;
    int minor = 2;           // LAS 1.minor
    int extraBytes = 0;      // after each record's standard fields
    int evlrs = 0;           // extended VLRs after the points (1.4)
    bool waveform = false;   // the waveform data packet record after the points (1.3, 1.4)
    int32_t rows = 200;
    int32_t cols = 300;
    double cellsize = 2.0;
    double inside = 0.3;   // share of the points placed inside the band
    double low = 0.5;      // the band, relative to the cell value
    double high = 2.0;
    double nodata = 0.05;  // share of the cells without elevation
    unsigned long long seed = 1;  // of the points; the grid is always the same
    std::string folder = ".";
    std::string name = "sample.las";
    bool lasOnly = false;
    bool everyDigit = false;  // the ASCII grid's cells with every digit of their float, as GDAL writes them
    bool randomOrder = false;  // each point on a random cell, as in a merged or re-sorted file
};

// A projected corner in the millions, as real UTM data has: the georeference must keep its
// digits.
constexpr double CORNER_X = 500000.0;
constexpr double CORNER_Y = 4100000.0;
constexpr float NODATA = -9999.0f;
constexpr double SCALE = 0.01;

void usage() {
    std::printf(
        "Usage: lasgen [-n points] [-v minor version 0-4] [-f format] [-e extra bytes] [-W] [-E EVLRs]\n"
        "              [-r rows] [-c columns] [-z cellsize]\n"
        "              [-k share inside the band] [-l low] [-h high] [-d no-data share of cells]\n"
        "              [-s seed] [-o folder] [-p LAS file name] [-L] [-x] [-R]\n"
        "Writes <folder>/dem.asc, dem.flt, dem.hdr (not with -L) and <folder>/<LAS file name>,\n"
        "compressed (LAZ) when the name ends in .laz (formats 0-3 and 6-8).\n"
        "-v and -f: LAS 1.0 to 1.2 with formats 0-3, 1.3 with 0-5, 1.4 with 0-10.\n"
        "-e adds that many extra bytes to each record; -W writes the waveform data packet record\n"
        "after the points (1.3 and 1.4; the wave packets of formats 4, 5, 9 and 10 point into it);\n"
        "-E writes that many extended VLRs after it (1.4).\n"
        "-x writes each cell of dem.asc with every digit of its float (407.010009765625), as GDAL does.\n"
        "-R puts each point on a random cell instead of in acquisition order.\n"
        "Defaults: -n 100000 -v 2 -f 3 -e 0 -E 0 -r 200 -c 300 -z 2 -k 0.3 -l 0.5 -h 2 -d 0.05 -s 1 -o . -p sample.las\n");
}

double number(const char* text, const char* option) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') fatal("lasgen: %s expects a number, not %s\n", option, text);
    return v;
}

Options parse(int argc, char** argv) {
    Options o;
    int c;
    while ((c = getopt(argc, argv, "n:v:f:e:E:Wr:c:z:k:l:h:d:s:o:p:LxR")) != -1) {
        switch (c) {
        case 'n': o.points = static_cast<unsigned long long>(number(optarg, "-n")); break;
        case 'v': o.minor = static_cast<int>(number(optarg, "-v")); break;
        case 'f': o.format = static_cast<int>(number(optarg, "-f")); break;
        case 'e': o.extraBytes = static_cast<int>(number(optarg, "-e")); break;
        case 'E': o.evlrs = static_cast<int>(number(optarg, "-E")); break;
        case 'W': o.waveform = true; break;
        case 'r': o.rows = static_cast<int32_t>(number(optarg, "-r")); break;
        case 'c': o.cols = static_cast<int32_t>(number(optarg, "-c")); break;
        case 'z': o.cellsize = number(optarg, "-z"); break;
        case 'k': o.inside = number(optarg, "-k"); break;
        case 'l': o.low = number(optarg, "-l"); break;
        case 'h': o.high = number(optarg, "-h"); break;
        case 'd': o.nodata = number(optarg, "-d"); break;
        case 's': o.seed = static_cast<unsigned long long>(number(optarg, "-s")); break;
        case 'o': o.folder = optarg; break;
        case 'p': o.name = optarg; break;
        case 'L': o.lasOnly = true; break;
        case 'x': o.everyDigit = true; break;
        case 'R': o.randomOrder = true; break;
        default: usage(); fatal_exit();
        }
    }
    if (optind != argc || o.minor < 0 || o.minor > 4 || o.format < 0 || o.format > las_last_format(o.minor) ||
        o.extraBytes < 0 || o.extraBytes > 1000 || o.evlrs < 0 || o.evlrs > 1000 || (o.evlrs > 0 && o.minor < 4) ||
        (o.waveform && o.minor < 3) || o.rows < 1 || o.cols < 1 || !(o.cellsize > 0) ||
        !(o.low < o.high) || o.inside < 0 || o.inside > 1 || o.nodata < 0 || o.nodata > 1 ||
        (o.points > UINT32_MAX && o.minor < 4)) {
        usage();
        fatal_exit();
    }
    return o;
}

// splitmix64: small, fast and the same everywhere.
struct Random {
    unsigned long long state;
    unsigned long long next() {
        unsigned long long z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// The grid as it is stored in the files, north row first. Each cell is printed with two
// decimals and the binary grid holds what strtof reads back from that text, so both formats
// describe exactly the same surface.
struct Grid {
    int32_t rows, cols;
    std::vector<float> cells;  // rows x cols, north row first
    std::vector<char> text;    // the ASCII grid's body
};

Grid make_grid(const Options& o) {
    Grid g{o.rows, o.cols, {}, {}};
    g.cells.resize(static_cast<size_t>(o.rows) * o.cols);
    g.text.reserve(g.cells.size() * 8);
    // The same grid for every seed, so that tiles of several seeds lie over one DEM.
    Random rnd{0x5EEDull};
    char buf[32];
    for (int32_t r = 0; r < o.rows; ++r) {
        for (int32_t c = 0; c < o.cols; ++c) {
            const double x = c * o.cellsize, y = (o.rows - 1 - r) * o.cellsize;
            // Gentle hills on a slope: tens of metres over kilometres.
            const double t = 200.0 + 0.01 * x + 0.005 * y + 15.0 * std::sin(x / 400.0) * std::cos(y / 300.0);
            char* end;
            if (rnd.uniform() < o.nodata) {
                g.cells[static_cast<size_t>(r) * o.cols + c] = NODATA;
                end = std::to_chars(buf, buf + sizeof buf, -9999).ptr;
            } else {
                end = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 2).ptr;
                *end = '\0';
                const float cell = std::strtof(buf, nullptr);
                g.cells[static_cast<size_t>(r) * o.cols + c] = cell;
                if (o.everyDigit) {  // the float's exact value, its trailing zeros dropped
                    end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(cell), std::chars_format::fixed, 20).ptr;
                    while (end[-1] == '0') --end;
                    if (end[-1] == '.') --end;
                }
            }
            g.text.insert(g.text.end(), buf, end);
            g.text.push_back(c + 1 < o.cols ? ' ' : '\n');
        }
    }
    return g;
}

FILE* open_or_die(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fatal("lasgen: cannot create %s\n", path.c_str());
    return f;
}

void close_or_die(FILE* f, const std::string& path) {
    checked_io("write", path.c_str(), nullptr, [&] { return std::fclose(f) == 0; });
}

void write_or_die(const void* data, size_t bytes, FILE* f, const std::string& path) {
    checked_io("write", path.c_str(), f, [&] { return std::fwrite(data, 1, bytes, f) == bytes; });
}

void write_grids(const Options& o, const Grid& g) {
    char head[512];
    const int n = std::snprintf(head, sizeof head,
                                "ncols %d\nnrows %d\nxllcorner %.2f\nyllcorner %.2f\ncellsize %g\nNODATA_value -9999\n",
                                g.cols, g.rows, CORNER_X, CORNER_Y, o.cellsize);
    const std::string asc = o.folder + "/dem.asc";
    FILE* f = open_or_die(asc);
    write_or_die(head, static_cast<size_t>(n), f, asc);
    write_or_die(g.text.data(), g.text.size(), f, asc);
    close_or_die(f, asc);

    const std::string hdr = o.folder + "/dem.hdr";
    f = open_or_die(hdr);
    write_or_die(head, static_cast<size_t>(n), f, hdr);
    write_or_die("byteorder LSBFIRST\n", 19, f, hdr);
    close_or_die(f, hdr);

    const std::string flt = o.folder + "/dem.flt";
    f = open_or_die(flt);
    write_or_die(g.cells.data(), g.cells.size() * sizeof(float), f, flt);
    close_or_die(f, flt);
}

// One point over the grid: its class and its stored coordinates. The elevation is chosen in
// the stored integers and checked the way Slabsift computes it, so that a point meant for the
// band is inside it and the others are outside it.
struct Point {
    int32_t X, Y, Z;
    uint8_t classification;
    uint8_t returnNumber;
};

// The row or column of the cell under a stored coordinate, as Slabsift finds it (floor, counted
// from the corner). Coordinates are drawn below the grid's extent, but a draw that rounds up to
// it puts the point on the north or east edge, outside the last cell: such a coordinate is
// moved back a step at a time until its cell is inside the grid.
int32_t cell_of(int32_t& stored, double scale, double offset, double corner, double cellsize, int32_t count) {
    for (;;) {
        const double index = std::floor((stored * scale + offset - corner) / cellsize);
        if (index < count) return static_cast<int32_t>(index);
        --stored;
    }
}

// Points come in acquisition order, as a scanner writes them: scan lines across the grid
// (random x) that advance slowly northwards with the record index, so that consecutive points
// fall on nearby cells as they do in real files. With -R each point lies anywhere.
Point make_point(const Options& o, const Grid& g, const LAS14Header& h, Random& rnd, unsigned long long i) {
    Point p{};
    p.X = static_cast<int32_t>(rnd.uniform() * g.cols * o.cellsize / SCALE);
    const double north = o.randomOrder ? rnd.uniform() : (static_cast<double>(i) + rnd.uniform()) / o.points;
    p.Y = static_cast<int32_t>(north * g.rows * o.cellsize / SCALE);
    const int32_t row = cell_of(p.Y, h.YScaleFactor, h.YOffset, CORNER_Y, o.cellsize, g.rows);
    const int32_t col = cell_of(p.X, h.XScaleFactor, h.XOffset, CORNER_X, o.cellsize, g.cols);
    const float cell = g.cells[static_cast<size_t>(g.rows - 1 - row) * g.cols + col];
    // Over a no-data cell the point still needs a plausible height: the local terrain.
    const double ground = cell == NODATA ? 200.0 : cell;
    const double u = rnd.uniform();
    double z;
    if (rnd.uniform() < o.inside) {
        p.classification = 3;  // low vegetation
        z = ground + o.low + 0.01 + u * (o.high - o.low - 0.02);
    } else if (rnd.uniform() < 0.6) {
        p.classification = 2;  // ground, just below the band
        z = ground + std::min(0.3 * (u - 0.5), o.low - 0.02);
    } else {
        p.classification = 5;  // canopy, well above it
        z = ground + o.high + 1.0 + 20.0 * u;
    }
    p.Z = static_cast<int32_t>(std::lround((z - h.ZOffset) / SCALE));
    const bool wantIn = p.classification == 3;
    // Rounding to the stored centimetre may carry a point across an edge of the band.
    for (;;) {
        const double stored = p.Z * h.ZScaleFactor + h.ZOffset;
        const bool in = stored >= o.low + cell && stored <= o.high + cell;
        if (in == wantIn || cell == NODATA) break;
        p.Z += wantIn == (stored < o.low + cell) ? 1 : -1;
    }
    p.returnNumber = static_cast<uint8_t>(p.classification == 5 ? 1 + rnd.next() % 2 : 1 + rnd.next() % 3);
    return p;
}

// The waveform data packet record: its samples are WAVE_SAMPLES bytes, and each record's wave
// packet points at one of its WAVE_PACKETS packets.
constexpr size_t WAVE_SAMPLES = 64;
constexpr size_t WAVE_PACKETS = 8;

template <class Record>
void fill(Record& rec, const Point& p, double gpsTime, unsigned long long i) {
    std::memset(&rec, 0, sizeof rec);
    rec.X = p.X;
    rec.Y = p.Y;
    rec.Z = p.Z;
    rec.Intensity = static_cast<uint16_t>(p.classification * 300 + p.returnNumber);
    if constexpr (requires { rec.bitfield; })
        rec.bitfield = static_cast<int8_t>(p.returnNumber | (3 << 3));  // return k of 3
    else
        rec.returns = static_cast<uint8_t>(p.returnNumber | (3 << 4));
    rec.Classification = p.classification;
    rec.PointSourceID = 7;
    if constexpr (requires { rec.GPSTime; }) rec.GPSTime = gpsTime;
    if constexpr (requires { rec.Red; }) {
        rec.Red = static_cast<uint16_t>(p.classification == 5 ? 0x2000 : 0x8000);
        rec.Green = static_cast<uint16_t>(p.classification == 2 ? 0x6000 : 0xC000);
        rec.Blue = 0x3000;
    }
    if constexpr (requires { rec.NIR; }) rec.NIR = static_cast<uint16_t>(0x1000 + p.classification);
    if constexpr (requires { rec.WavePacket; }) {
        rec.WavePacket.WavePacketDescriptorIndex = 1;
        rec.WavePacket.ByteOffsetToWaveformData =
            sizeof(LAS14EVLRHeader) + (i % WAVE_PACKETS) * (WAVE_SAMPLES / WAVE_PACKETS);
        rec.WavePacket.WaveformPacketSize = WAVE_SAMPLES / WAVE_PACKETS;
        rec.WavePacket.ReturnPointWaveformLocation = 1000.0f;
        rec.WavePacket.Zt = -1.0f;
    }
}

// One record of the format at at; the extra bytes after it take the record's index.
void write_record(unsigned char* at, int format, size_t length, const Point& p, double t, unsigned long long i) {
    auto put = [&](auto record) {
        fill(record, p, t, i);
        std::memcpy(at, &record, sizeof record);
        for (size_t k = sizeof record; k < length; ++k) at[k] = static_cast<unsigned char>(i + k);
    };
    switch (format) {
    case 0: put(LAS12fm0{}); break;
    case 1: put(LAS12fm1{}); break;
    case 2: put(LAS12fm2{}); break;
    case 3: put(LAS12fm3{}); break;
    case 4: put(LAS13fm4{}); break;
    case 5: put(LAS13fm5{}); break;
    case 6: put(LAS14fm6{}); break;
    case 7: put(LAS14fm7{}); break;
    case 8: put(LAS14fm8{}); break;
    case 9: put(LAS14fm9{}); break;
    default: put(LAS14fm10{}); break;
    }
}

// An EVLR (or the 1.3 waveform record) of its 60-byte header and length bytes of data.
void write_evlr(FILE* f, const std::string& path, const char* user, uint16_t id, const char* description,
                size_t length) {
    LAS14EVLRHeader e{};
    std::memcpy(e.UserID, user, std::min(std::strlen(user), sizeof e.UserID));
    e.RecordID = id;
    e.RecordLengthAfterHeader = length;
    std::memcpy(e.Description, description, std::min(std::strlen(description), sizeof e.Description));
    write_or_die(&e, sizeof e, f, path);
    std::vector<unsigned char> data(length);
    for (size_t k = 0; k < length; ++k) data[k] = static_cast<unsigned char>(id + k);
    write_or_die(data.data(), length, f, path);
}

void write_las(const Options& o, const Grid& g) {
    // The 1.4 block holds every version's fields; a file of an earlier version gets its first
    // las_header_size bytes.
    LAS14Header h;
    std::memset(&h, 0, sizeof h);
    LAS12Header h12;
    std::memset(&h12, 0, sizeof h12);
    initialize_header12(&h12);
    std::memcpy(&h, &h12, sizeof h12);
    const uint32_t headerBytes = las_header_size(static_cast<unsigned>(o.minor));
    h.VersionMinor = static_cast<uint8_t>(o.minor);
    h.HeaderSize = static_cast<uint16_t>(headerBytes);
    h.OffsetToData = headerBytes;
    // The coordinate system as WKT from 1.4 on (which formats 6 to 10 require); the waveform
    // data inside the file.
    h.GlobalEncoding = static_cast<uint16_t>((o.minor == 4 ? 16 : 0) | (o.waveform ? 2 : 0));
    h.PointDataFormatID = static_cast<uint8_t>(o.format);
    h.PointDataRecordLength = static_cast<uint16_t>(las_record_size(static_cast<unsigned>(o.format)) + o.extraBytes);
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = SCALE;
    h.XOffset = CORNER_X;
    h.YOffset = CORNER_Y;
    h.ZOffset = 0.0;

    const std::string path = o.folder + "/" + o.name;
    FILE* f = open_or_die(path);
    // The library's writer: compressed when the name ends in .laz (any case), and it sums the
    // records as they are written, for the counts by return and the bounds.
    LASPreamble preamble;
    preamble.header = h;
    preamble.headerBytes = headerBytes;
    LASBlockWriter w;
    las_writer_open(&w, f, path.c_str(), preamble, las_named_laz(o.name.c_str()));
    Random rnd{o.seed};
    const size_t length = h.PointDataRecordLength;
    constexpr size_t PER_BLOCK = 65536;
    std::unique_ptr<unsigned char[]> block(new unsigned char[PER_BLOCK * length]);
    for (unsigned long long i = 0; i < o.points;) {
        size_t k = 0;
        for (; k < PER_BLOCK && i < o.points; ++k, ++i) {
            const Point p = make_point(o, g, h, rnd, i);
            write_record(block.get() + k * length, o.format, length, p, 1.0e5 + i * 1.0e-5, i);
        }
        las_write_points(&w, block.get(), k);
    }
    las_writer_end_points(&w, nullptr);
    LAS14Header& written = w.preamble.header;
    const uint64_t end = w.afterPoints;
    if (o.waveform) {
        written.StartOfWaveformDataPacketRecord = end;
        write_evlr(f, path, "LASF_Spec", 65535, "lasgen waveform samples", WAVE_SAMPLES);
    }
    if (o.evlrs > 0) {
        // In 1.4 the waveform record is the first EVLR.
        written.StartOfFirstExtendedVariableLengthRecord = end;
        written.NumberOfExtendedVariableLengthRecords = static_cast<uint32_t>(o.evlrs + (o.waveform ? 1 : 0));
        for (int k = 0; k < o.evlrs; ++k) write_evlr(f, path, "lasgen", static_cast<uint16_t>(k + 1), "lasgen EVLR", 16 + 7 * k);
    } else if (o.waveform && o.minor == 4) {
        written.StartOfFirstExtendedVariableLengthRecord = end;
        written.NumberOfExtendedVariableLengthRecords = 1;
    }
    las_writer_finish(&w);
    close_or_die(f, path);
    std::printf("\rHeader of file %s has been updated    \n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const Grid g = make_grid(o);
    if (!o.lasOnly) write_grids(o, g);
    write_las(o, g);
    return 0;
}
