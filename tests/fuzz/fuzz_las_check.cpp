// check_las and update_header on arbitrary file bytes.
#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static const std::string path = scratch_path("input.las");
    write_bytes(path, data, size);
    survive_refusal([&] {
        if (check_las(path.c_str()) >= 0) update_header(path.c_str());
    });
    return 0;
}
