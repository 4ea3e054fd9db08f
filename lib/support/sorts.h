// The index-carrying quicksorts.
#ifndef QUORVEX_SUPPORT_SORTS_H
#define QUORVEX_SUPPORT_SORTS_H

#include <cstdint>

// Sort keys ascending in place and apply every exchange to p_ind too, so that p_ind filled with
// 0, 1, 2, ... comes back as the permutation that sorts the keys. Not stable: keys equal to the
// pivot are exchanged among themselves, always in the same order for the same input. The
// *_quicksort forms sort p[0] to p[count - 1] (nothing for count <= 1); the *_qs forms sort the
// closed range left to right. The parallel forms carry a depth budget and run on the calling
// thread; every form gives exactly the same order. Stack depth stays logarithmic in the range.
void l_quicksort(int32_t* p, int32_t count, int32_t* p_ind);
void l_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind);
void d_quicksort(double* p, int32_t count, int32_t* p_ind);
void d_qs(double* p, int32_t left, int32_t right, int32_t* p_ind);
void l_parallel_quicksort(int32_t* p, int32_t count, int32_t* p_ind);
void l_parallel_qs(int32_t* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep);
void d_parallel_quicksort(double* p, int32_t count, int32_t* p_ind);
void d_parallel_qs(double* p, int32_t left, int32_t right, int32_t* p_ind, int32_t deep);

#endif
