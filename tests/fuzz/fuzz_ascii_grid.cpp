// The ASCII grid reader on arbitrary text. A grid that loads must hold, cell for cell, what
// strtof makes of each cell's text: the reader's fast paths for plain decimals are checked
// against the C library on whatever the fuzzer writes.
#include "fuzz_common.h"

#include "Quorvex_LiDAR.h"
#include "raster.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

bool blank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string> tokens_of(const uint8_t* data, size_t size) {
    std::vector<std::string> tokens;
    for (size_t k = 0; k < size;) {
        while (k < size && blank(data[k])) ++k;
        const size_t start = k;
        while (k < size && !blank(data[k])) ++k;
        if (k > start) tokens.emplace_back(reinterpret_cast<const char*>(data + start), k - start);
    }
    return tokens;
}

// strtof's value of the whole token, if it takes the whole token.
bool strtof_whole(const std::string& token, float& value) {
    char* end = nullptr;
    value = std::strtof(token.c_str(), &end);
    return !token.empty() && end == token.c_str() + token.size();
}

// The cells follow five keyword and value pairs, and a sixth pair unless its keyword is itself
// a number (then it is the first cell); dx and dy share one place, so a header that has both
// may hold a seventh pair likewise.
void check_cells(const Raster& grid, const uint8_t* data, size_t size) {
    const std::vector<std::string> tokens = tokens_of(data, size);
    float value = 0.0f;
    bool dx = false, dy = false;
    size_t pairs = 0;
    auto take = [&] {
        dx |= strcasecmp(tokens[2 * pairs].c_str(), "dx") == 0;
        dy |= strcasecmp(tokens[2 * pairs].c_str(), "dy") == 0;
        ++pairs;
    };
    while (pairs < 5) take();
    while (pairs < 6u + (dx && dy) && 2 * pairs < tokens.size() && !strtof_whole(tokens[2 * pairs], value)) take();
    const size_t first = 2 * pairs;
    const size_t cols = static_cast<size_t>(grid.nCols), cells = static_cast<size_t>(grid.nRows) * cols;
    for (size_t k = 0; k < cells; ++k) {
        const float cell = grid.rows[static_cast<size_t>(grid.nRows) - 1 - k / cols][k % cols];
        if (!strtof_whole(tokens.at(first + k), value)) std::abort();
        // NaN payloads are the C library's own business; any NaN is a NaN cell.
        if (std::isnan(value) ? !std::isnan(cell) : std::memcmp(&cell, &value, sizeof value) != 0) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    silence_stdout();
    static std::string path = scratch_path("grid.asc");
    write_bytes(path, data, size);
    Raster grid;
    survive_refusal([&] {
        readRaster(path.c_str(), grid);
        check_cells(grid, data, size);
    });
    return 0;
}
