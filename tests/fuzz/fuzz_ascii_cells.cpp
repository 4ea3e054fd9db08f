// The ASCII grid's cell parser alone, on arbitrary text, with every kernel this CPU runs. The
// first byte picks the kernel, the second whether the text is the last block and how many cells
// are asked for, and the third the block size of a stream over the same text. Both the parse
// in memory and the stream must hand back, cell for cell, strtof's bits of each whole token
// and stop where the reference stops.
#include "fuzz_common.h"

#include "ascii_cells.h"
#include "cells_reference.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

// The text in a buffer of exactly its size, so that a read past either end is caught.
void check_in_memory(CellKernel kernel, std::string_view text, bool last, size_t count) {
    const fixture::ExpectedCells want = fixture::expected_cells(text, last, count);
    std::unique_ptr<char[]> copy(new char[text.size()]);
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    const size_t room = std::min(count, text.size() + 1);
    std::vector<float> out(room, std::bit_cast<float>(UNTOUCHED));
    const CellRun run = parseCells(kernel, copy.get(), copy.get() + text.size(), last, out.data(), count);
    if (run.cells != want.bits.size() || static_cast<size_t>(run.next - copy.get()) != want.next ||
        run.stop != want.stop)
        std::abort();
    for (size_t k = 0; k < room; ++k)
        if (std::bit_cast<uint32_t>(out[k]) != (k < run.cells ? want.bits[k] : UNTOUCHED)) std::abort();
}

// The same text as a file read in blocks, a few cells at a time as the reader asks for rows.
void check_stream(CellKernel kernel, std::string_view text, size_t block, size_t piece) {
    const fixture::ExpectedCells want = fixture::expected_cells(text, true, SIZE_MAX);
    std::string bytes(text);
    FILE* f = fmemopen(bytes.data(), bytes.size(), "r");
    if (f == nullptr) return;  // fmemopen refuses an empty buffer on some C libraries
    TextStream s{f, "cells.asc", block};
    std::vector<float> out(want.bits.size() + piece);
    size_t got = 0;
    for (;;) {
        const size_t read = nextCells(s, kernel, out.data() + got, piece);
        got += read;
        if (read < piece) break;
    }
    if (got != want.bits.size()) std::abort();
    for (size_t k = 0; k < got; ++k)
        if (std::bit_cast<uint32_t>(out[k]) != want.bits[k]) std::abort();
    std::string_view token;
    const bool more = nextToken(s, token);
    if (more != (want.stop == CellStop::not_a_number)) std::abort();
    if (more && (offsetOf(s) - token.size() != want.next || token != text.substr(want.next, token.size())))
        std::abort();
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const auto kernel = std::min(static_cast<CellKernel>(data[0] % 3), bestCellKernel());
    const bool last = data[1] & 1;
    const size_t count = data[1] >> 1 == 127 ? SIZE_MAX : data[1] >> 1;
    const size_t block = 1 + data[2];
    const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
    check_in_memory(kernel, text, last, count);
    check_stream(kernel, text, block, std::max<size_t>(count == SIZE_MAX ? 4096 : count, 1));
    return 0;
}
