// The facts of each LAS version and point format.
#include "las/versions.h"

#include "las/layouts.h"

#include <cstdint>
#include <iterator>

uint32_t las_header_size(unsigned minor) {
    return minor <= 2 ? LAS_HEADER_SIZE : minor == 3 ? LAS13_HEADER_SIZE : minor == 4 ? LAS14_HEADER_SIZE : 0;
}

int las_last_format(unsigned minor) { return minor <= 2 ? 3 : minor == 3 ? 5 : minor == 4 ? 10 : -1; }

uint32_t las_record_size(unsigned format) {
    static constexpr uint32_t size[] = {sizeof(LAS12fm0), sizeof(LAS12fm1), sizeof(LAS12fm2), sizeof(LAS12fm3),
                                        sizeof(LAS13fm4), sizeof(LAS13fm5), sizeof(LAS14fm6), sizeof(LAS14fm7),
                                        sizeof(LAS14fm8), sizeof(LAS14fm9), sizeof(LAS14fm10)};
    return format < std::size(size) ? size[format] : 0;
}

unsigned las_return_bits(unsigned format) { return format >= 6 ? 4 : 3; }

void las14_legacy_counts(unsigned format, uint64_t count, const uint64_t byReturn[5], uint32_t* legacyCount,
                         uint32_t legacyByReturn[5]) {
    const bool legacy = format < 6 && count <= UINT32_MAX;
    *legacyCount = legacy ? static_cast<uint32_t>(count) : 0;
    for (int k = 0; k < 5; ++k) legacyByReturn[k] = legacy ? static_cast<uint32_t>(byReturn[k]) : 0;
}
