// A few decoded blocks of a raster's cells, for the cells a run needs outside the window it read
// ahead: a point off the window costs a block's reading the first time its block is asked for
// and a look-up after that, so a header whose bounds lie (or a point far from the others) costs
// a few block reads, never a read a point. The cache holds at most its budget of cells (two
// blocks at the least) and drops the block used longest ago. Header-only, so that the GDAL
// module, which links nothing of the tool, keeps one too.
#ifndef SLABSIFT_BLOCK_CACHE_H
#define SLABSIFT_BLOCK_CACHE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

class BlockCache {
public:
    // Blocks of blockCells cells each, at most budgetBytes of them.
    BlockCache(size_t blockCells, size_t budgetBytes)
        : cells_(std::max<size_t>(blockCells, 1)),
          capacity_(std::max<size_t>(budgetBytes / (cells_ * sizeof(float)), 2)) {}

    // The cells of the block named key (the caller's number for it), filled by fill(float* out)
    // the first time, or when it was dropped since; fill returns false when it cannot read the
    // block, and then so does this (nullptr), with nothing kept. Also nullptr when memory runs
    // out.
    template <class Fill>
    const float* block(uint64_t key, Fill&& fill) {
        if (last_ != nullptr && last_->key == key) return last_->cells.get();
        ++clock_;
        for (Entry& e : entries_)
            if (e.key == key) {
                e.used = clock_;
                last_ = &e;
                return e.cells.get();
            }
        Entry* slot = nullptr;
        if (entries_.size() < capacity_) {
            std::unique_ptr<float[]> cells(new (std::nothrow) float[cells_]);
            if (!cells) return nullptr;
            entries_.reserve(capacity_);  // entries never move: last_ stays valid
            entries_.push_back(Entry{~0ull, 0, std::move(cells)});
            slot = &entries_.back();
        } else {
            slot = &*std::min_element(entries_.begin(), entries_.end(),
                                      [](const Entry& a, const Entry& b) { return a.used < b.used; });
        }
        slot->key = ~0ull;  // not a block until it is read whole
        last_ = nullptr;
        if (!fill(slot->cells.get())) return nullptr;
        slot->key = key;
        slot->used = clock_;
        last_ = slot;
        return slot->cells.get();
    }

private:
    struct Entry {
        uint64_t key;
        uint64_t used;
        std::unique_ptr<float[]> cells;
    };
    size_t cells_;
    size_t capacity_;
    std::vector<Entry> entries_;
    Entry* last_ = nullptr;
    uint64_t clock_ = 0;
};

#endif
