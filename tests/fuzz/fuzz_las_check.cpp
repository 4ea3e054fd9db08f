// check_las and update_header, and the LAS model of every version (check_las_file, the sums
// of the records it vouches for and the header setter of their version), on arbitrary file bytes.
#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static const std::string path = scratch_path("input.las");
    write_bytes(path, data, size);
    survive_refusal([&] {
        if (check_las(path.c_str()) >= 0) update_header(path.c_str());
    });
    survive_refusal([&] {
        LASFile f;
        if (check_las_file(path.c_str(), &f) != 0) return;
        // What the check vouches for must lie inside the bytes: the sanitizers see any read past.
        LASPointSums sums;
        sum_las_points(&sums, data + f.OffsetToData, f.NumberOfPointRecords, f.PointDataRecordLength,
                       f.PointDataFormatID);
        LAS14Header h{};
        std::memcpy(&h, data, f.HeaderBytes);
        set_header_of_version_from_point_sums(&h, &sums);
        if (f.EndOfPointRecords > size || f.StartOfWaveformDataPacketRecord > size ||
            f.StartOfFirstExtendedVariableLengthRecord > size)
            __builtin_trap();
    });
    return 0;
}
