// Creates a LAS 1.2 file from scratch with the installed library, has the library recompute its
// header, and checks the header it gets back. Exits with 1 on any mismatch.
#include <Quorvex_LiDAR.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Raised by expect and by the software name check; any value but 0 makes the exit code 1.
int failures = 0;

// Copied with memcpy because header fields lie at unaligned offsets, such as 105 and 107. The
// caller's T must have the field's exact width.
template <class T>
T at(const unsigned char* header, size_t offset) {
    T v;
    std::memcpy(&v, header + offset, sizeof v);
    return v;
}

template <class T>
void expect(const char* field, T got, T want) {
    // Exact equality, for doubles too, so an expected value has to be computed with the same
    // rounding as the library's.
    if (got == want) return;
    std::printf("\n%s is %g, expected %g\n", field, static_cast<double>(got), static_cast<double>(want));
    ++failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: consumer <new LAS file>\n");
        return 1;
    }
    const char* name = argv[1];

    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    initialize_header12(&h);
    h.PointDataFormatID = 1;
    h.PointDataRecordLength = sizeof(LAS12fm1);
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = 0.01;
    h.XOffset = 500000.0;
    h.YOffset = 4100000.0;
    // Stale figures that update_header must replace.
    h.NumberOfPointReturns = 99;
    h.MaxX = 1e9;

    // Return numbers 1, 1, 2, 3 and 7: the last counts as a point but in no return slot.
    const struct {
        int32_t X, Y, Z;
        int8_t returns;
    } points[] = {{250, -40, 1200, 1}, {-75, 10, 1180, 1}, {0, 300, 1310, 2}, {1000, 5, 990, 3}, {10, 20, 1000, 7}};

    // errno cleared before each checked call: fatal_io reports the failing call's own reason.
    errno = 0;
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr || std::fwrite(&h, sizeof h, 1, f) != 1) fatal_io("write", name, f);
    for (const auto& p : points) {
        LAS12fm1 r;
        std::memset(&r, 0, sizeof r);
        r.X = p.X;
        r.Y = p.Y;
        r.Z = p.Z;
        // The return number takes the low three bits, so 7 is the largest that fits; the number of
        // returns stays 0.
        r.bitfield = p.returns;
        r.GPSTime = 1.5;
        errno = 0;
        if (std::fwrite(&r, sizeof r, 1, f) != 1) fatal_io("write", name, f);
    }
    errno = 0;
    // Buffered bytes may reach the disk only here, so a full disk can show up now. The file must
    // also be closed before the library opens it by name.
    if (std::fclose(f) != 0) fatal_io("close", name, nullptr);

    if (check_las(name) != 6) {
        std::printf("\ncheck_las does not see %s as LAS 1.2, point format 1\n", name);
        return 1;
    }
    update_header(name);

    unsigned char back[LAS_HEADER_SIZE];
    errno = 0;
    f = std::fopen(name, "rb");
    if (f == nullptr || std::fread(back, sizeof back, 1, f) != 1) fatal_io("read", name, f);
    std::fclose(f);

    expect("VersionMinor", at<uint8_t>(back, 25), uint8_t{2});
    expect("PointDataFormatID", at<uint8_t>(back, 104), uint8_t{1});
    expect("PointDataRecordLength", at<uint16_t>(back, 105), uint16_t{28});
    expect("OffsetToData", at<uint32_t>(back, 96), uint32_t{227});
    expect("NumberOfPointReturns", at<uint32_t>(back, 107), 5u);
    // The slots add up to 4 while the point count is 5, because the point with return number 7 has
    // no slot.
    const uint32_t by_return[5] = {2, 1, 1, 0, 0};
    for (int k = 0; k < 5; ++k) expect("NumberOfPointsByReturn", at<uint32_t>(back, 111 + 4 * k), by_return[k]);
    // The header stores each axis as maximum, then minimum. The largest X of 1000 gives 500010 and
    // the smallest, -75, gives 499999.25, so the stale 1e9 must be gone.
    expect("MaxX", at<double>(back, 179), 500000.0 + 0.01 * 1000);
    expect("MinX", at<double>(back, 187), 500000.0 + 0.01 * -75);
    expect("MaxY", at<double>(back, 195), 4100000.0 + 0.01 * 300);
    expect("MinY", at<double>(back, 203), 4100000.0 + 0.01 * -40);
    expect("MaxZ", at<double>(back, 211), 0.01 * 1310);
    expect("MinZ", at<double>(back, 219), 0.01 * 990);
    // 24 bytes are the 23 characters and their terminating NUL, so a longer name with the same
    // beginning fails too.
    if (std::memcmp(back + 58, "Quorvex LiDAR Utilities", 24) != 0) {
        std::printf("\nGeneratingSoftware was not kept\n");
        ++failures;
    }
    std::printf("\n%s\n", failures == 0 ? "consumer: header as expected" : "consumer: header differs");
    return failures == 0 ? 0 : 1;
}
