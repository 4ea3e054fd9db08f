// The cache of raster blocks the partly read rasters keep for cells outside their window: each
// block read once while it is kept, at most its budget of blocks kept, the one used longest ago
// dropped first, and a block that cannot be read kept nowhere.
#include "block_cache.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Blocks of 4 cells, each filled with its key; fills are counted by key.
struct Counted {
    BlockCache cache;
    std::map<uint64_t, int> fills;

    explicit Counted(size_t blocks) : cache(4, blocks * 4 * sizeof(float)) {}

    float first(uint64_t key) {
        const float* b = cache.block(key, [&](float* out) {
            ++fills[key];
            for (int k = 0; k < 4; ++k) out[k] = static_cast<float>(key);
            return true;
        });
        return b == nullptr ? -1.0f : b[0];
    }
};

TEST(BlockCache, ReadsEachBlockOnceWhileItIsKept) {
    Counted c(3);
    for (int round = 0; round < 5; ++round)
        for (uint64_t key : {7u, 8u, 9u}) EXPECT_EQ(c.first(key), static_cast<float>(key));
    EXPECT_EQ(c.fills, (std::map<uint64_t, int>{{7, 1}, {8, 1}, {9, 1}}));
}

TEST(BlockCache, DropsTheBlockUsedLongestAgo) {
    Counted c(2);
    c.first(1);
    c.first(2);
    c.first(1);  // 2 is now the one used longest ago
    c.first(3);  // drops 2
    c.first(1);
    c.first(3);
    EXPECT_EQ(c.fills, (std::map<uint64_t, int>{{1, 1}, {2, 1}, {3, 1}}));
    c.first(2);  // read again, dropping 1
    c.first(1);
    EXPECT_EQ(c.fills[2], 2);
    EXPECT_EQ(c.fills[1], 2);
}

TEST(BlockCache, KeepsTwoBlocksAtTheLeastWhateverTheBudget) {
    BlockCache cache(1000, 0);
    int fills = 0;
    auto fill = [&](float* out) {
        ++fills;
        out[0] = 1.0f;
        return true;
    };
    for (int round = 0; round < 3; ++round)
        for (uint64_t key : {1u, 2u}) ASSERT_NE(cache.block(key, fill), nullptr);
    EXPECT_EQ(fills, 2);
}

TEST(BlockCache, ABlockThatCannotBeReadIsNotKept) {
    BlockCache cache(4, 1024);
    int tries = 0;
    auto fails = [&](float*) {
        ++tries;
        return false;
    };
    EXPECT_EQ(cache.block(5, fails), nullptr);
    EXPECT_EQ(cache.block(5, fails), nullptr);
    EXPECT_EQ(tries, 2);
    const float* b = cache.block(5, [](float* out) {
        out[0] = 42.0f;
        return true;
    });
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 42.0f);
}

}  // namespace
