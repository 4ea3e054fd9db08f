// The index-carrying quicksorts.
#include "support/sorts.h"

#include <cstdint>
#include <utility>

namespace {

// The one partition scheme behind all eight sorts: the middle element as pivot, both scans
// stopping on keys equal to it. Of the two parts a partition leaves, the smaller is sorted by
// recursion and the larger by the next turn of the loop, so the stack stays logarithmic; the
// parts are disjoint, so the order in which they are sorted changes nothing in the result.
//
// deep is the depth budget of the parallel forms: each level below hands on one less, and
// from 0 on the plain sort (a negative budget) takes over. Both run on the calling thread
// with the same partitions, so the budget never changes the order produced.
template <class Key>
void sort_range(Key* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep) {
    while (left < right) {
        const Key v = p[(static_cast<int64_t>(left) + right) / 2];
        int32_t i = left;
        int32_t j = right;
        do {
            while (p[i] < v && i < right) ++i;
            while (v < p[j] && j > left) --j;
            if (i <= j) {
                std::swap(p[i], p[j]);
                std::swap(p_ind[i], p_ind[j]);
                ++i;
                --j;
            }
        } while (i <= j);

        const int32_t below = deep > 0 ? deep - 1 : -1;
        if (static_cast<int64_t>(j) - left < static_cast<int64_t>(right) - i) {
            if (left < j) sort_range(p, left, j, p_ind, below);
            left = i;
        } else {
            if (i < right) sort_range(p, i, right, p_ind, below);
            right = j;
        }
        deep = below;
    }
}

constexpr int32_t PARALLEL_DEPTH = 15;

}  // namespace

void l_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind) { sort_range(p, left, right, p_ind, -1); }
void d_qs(double* p, int32_t left, int32_t right, int32_t* p_ind) { sort_range(p, left, right, p_ind, -1); }
void l_parallel_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep) {
    sort_range(p, left, right, p_ind, deep);
}
void d_parallel_qs(double* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep) {
    sort_range(p, left, right, p_ind, deep);
}
// A count of 1 or less has nothing to sort (and count - 1 must not overflow).
void l_quicksort(int32_t* p, int32_t count, int32_t* p_ind) {
    if (count > 1) l_qs(p, 0, count - 1, p_ind);
}
void d_quicksort(double* p, int32_t count, int32_t* p_ind) {
    if (count > 1) d_qs(p, 0, count - 1, p_ind);
}
void l_parallel_quicksort(int32_t* p, int32_t count, int32_t* p_ind) {
    if (count > 1) l_parallel_qs(p, 0, count - 1, p_ind, PARALLEL_DEPTH);
}
void d_parallel_quicksort(double* p, int32_t count, int32_t* p_ind) {
    if (count > 1) d_parallel_qs(p, 0, count - 1, p_ind, PARALLEL_DEPTH);
}
