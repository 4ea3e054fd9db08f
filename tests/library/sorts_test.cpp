// The eight index-carrying quicksorts against a literal transcription of the recursive
// algorithm they must reproduce element for element, companion array included.
#include "Quorvex_LiDAR.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The algorithm as described, word for word: middle pivot copied first, both scans stopping on
// keys equal to it, exchange and step, then the left part and the right part each by recursion.
// `less` is the key comparison (the adversary below answers it lazily); depth counts how deep
// the recursion goes, which is what the library's loop keeps logarithmic.
struct Depth {
    int now = 0;
    int max = 0;
};

template <class Key, class Less>
void reference_qs(Key* p, int32_t left, int32_t right, int32_t* p_ind, Less& less, Depth& d) {
    ++d.now;
    d.max = std::max(d.max, d.now);
    const Key v = p[(left + right) / 2];
    int32_t i = left;
    int32_t j = right;
    do {
        while (less(p[i], v) && i < right) i++;
        while (less(v, p[j]) && j > left) j--;
        if (i <= j) {
            std::swap(p[i], p[j]);
            std::swap(p_ind[i], p_ind[j]);
            i++;
            j--;
        }
    } while (i <= j);
    if (left < j) reference_qs(p, left, j, p_ind, less, d);
    if (i < right) reference_qs(p, i, right, p_ind, less, d);
    --d.now;
}

struct PlainLess {
    template <class Key>
    bool operator()(const Key& a, const Key& b) const { return a < b; }
};

template <class Key>
int reference_quicksort(Key* p, int32_t count, int32_t* p_ind) {
    PlainLess less;
    Depth d;
    if (count > 0) reference_qs(p, 0, count - 1, p_ind, less, d);
    return d.max;
}

// Runs fn on a thread of its own with a stack of the given size, and waits for it.
void run_with_stack(size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
    pthread_t thread;
    auto trampoline = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Every routine, brought to one shape: sort p[0] to p[count - 1]. The range forms are called
// on 0 to count - 1, the budget forms with budgets on both sides of the hand-over at 0.
template <class Key>
struct Variant {
    const char* name;
    void (*sort)(Key* p, int32_t count, int32_t* p_ind);
};

const Variant<int32_t> l_variants[] = {
    {"l_quicksort", l_quicksort},
    {"l_qs", [](int32_t* p, int32_t n, int32_t* ind) { l_qs(p, 0, n - 1, ind); }},
    {"l_parallel_quicksort", l_parallel_quicksort},
    {"l_parallel_qs deep 15", [](int32_t* p, int32_t n, int32_t* ind) { l_parallel_qs(p, 0, n - 1, ind, 15); }},
    {"l_parallel_qs deep 2", [](int32_t* p, int32_t n, int32_t* ind) { l_parallel_qs(p, 0, n - 1, ind, 2); }},
    {"l_parallel_qs deep 0", [](int32_t* p, int32_t n, int32_t* ind) { l_parallel_qs(p, 0, n - 1, ind, 0); }},
    {"l_parallel_qs deep -1", [](int32_t* p, int32_t n, int32_t* ind) { l_parallel_qs(p, 0, n - 1, ind, -1); }},
};

const Variant<double> d_variants[] = {
    {"d_quicksort", d_quicksort},
    {"d_qs", [](double* p, int32_t n, int32_t* ind) { d_qs(p, 0, n - 1, ind); }},
    {"d_parallel_quicksort", d_parallel_quicksort},
    {"d_parallel_qs deep 15", [](double* p, int32_t n, int32_t* ind) { d_parallel_qs(p, 0, n - 1, ind, 15); }},
    {"d_parallel_qs deep 2", [](double* p, int32_t n, int32_t* ind) { d_parallel_qs(p, 0, n - 1, ind, 2); }},
    {"d_parallel_qs deep 0", [](double* p, int32_t n, int32_t* ind) { d_parallel_qs(p, 0, n - 1, ind, 0); }},
    {"d_parallel_qs deep -1", [](double* p, int32_t n, int32_t* ind) { d_parallel_qs(p, 0, n - 1, ind, -1); }},
};

template <class Key>
const auto& variants() {
    if constexpr (std::is_same_v<Key, int32_t>) return l_variants;
    else return d_variants;
}

// Keys are compared by their bytes, so that -0.0 and 0.0 count as different results.
template <class Key>
bool same_bytes(const std::vector<Key>& a, const std::vector<Key>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Key)) == 0;
}

std::vector<int32_t> iota(size_t n) {
    std::vector<int32_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = static_cast<int32_t>(k);
    return v;
}

// p_ind started as 0, 1, 2, ...: it must be a permutation, and must sort the original keys.
template <class Key>
void expect_sorting_permutation(const std::vector<Key>& original, const std::vector<Key>& keys,
                                const std::vector<int32_t>& ind) {
    std::vector<int32_t> seen = ind;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, iota(original.size())) << "companion array is not a permutation";
    for (size_t k = 0; k < keys.size(); ++k) {
        ASSERT_EQ(std::memcmp(&keys[k], &original[ind[k]], sizeof(Key)), 0) << "key " << k << " did not come from p_ind";
        if (k > 0) {
            ASSERT_FALSE(keys[k] < keys[k - 1]) << "keys out of order at " << k;
        }
    }
}

// Each variant on a copy of keys gives exactly what the reference gives.
template <class Key>
void expect_as_reference(const std::vector<Key>& keys, const std::string& what) {
    std::vector<Key> want = keys;
    std::vector<int32_t> want_ind = iota(keys.size());
    reference_quicksort(want.data(), static_cast<int32_t>(want.size()), want_ind.data());
    for (const auto& v : variants<Key>()) {
        SCOPED_TRACE(what + ", " + v.name);
        std::vector<Key> got = keys;
        std::vector<int32_t> got_ind = iota(keys.size());
        v.sort(got.data(), static_cast<int32_t>(got.size()), got_ind.data());
        EXPECT_TRUE(same_bytes(got, want)) << "keys differ from the reference";
        EXPECT_EQ(got_ind, want_ind) << "companion array differs from the reference";
        expect_sorting_permutation(keys, got, got_ind);
    }
}

// ---------------------------------------------------------------------------------------------
// The worked examples, run through every variant.
// ---------------------------------------------------------------------------------------------

template <class Key>
struct Example {
    const char* what;
    std::vector<Key> keys;
    std::vector<int32_t> ind;
    std::vector<Key> want_keys;
    std::vector<int32_t> want_ind;
};

template <class Key>
void run_examples(const std::vector<Example<Key>>& table) {
    for (const auto& e : table) {
        for (const auto& v : variants<Key>()) {
            SCOPED_TRACE(std::string(e.what) + ", " + v.name);
            std::vector<Key> keys = e.keys;
            std::vector<int32_t> ind = e.ind;
            v.sort(keys.data(), static_cast<int32_t>(keys.size()), ind.data());
            EXPECT_TRUE(same_bytes(keys, e.want_keys));
            EXPECT_EQ(ind, e.want_ind);
        }
    }
}

TEST(Quicksort, ExamplesWithIntegerKeys) {
    run_examples<int32_t>({
        {"3,1,2", {3, 1, 2}, {0, 1, 2}, {1, 2, 3}, {1, 2, 0}},
        {"companion values are carried, not renumbered", {3, 1, 2}, {10, -20, 30}, {1, 2, 3}, {-20, 30, 10}},
        {"count 1 is untouched", {7}, {5}, {7}, {5}},
        {"two equal keys are exchanged", {4, 4}, {0, 1}, {4, 4}, {1, 0}},
        {"three equal keys end reversed", {4, 4, 4}, {0, 1, 2}, {4, 4, 4}, {2, 1, 0}},
        {"extremes of the key range", {INT32_MAX, INT32_MIN, 0, -1}, {0, 1, 2, 3}, {INT32_MIN, -1, 0, INT32_MAX},
         {1, 3, 2, 0}},
    });
}

TEST(Quicksort, ExamplesWithDoubleKeys) {
    run_examples<double>({
        {"3,1,2", {3.0, 1.0, 2.0}, {0, 1, 2}, {1.0, 2.0, 3.0}, {1, 2, 0}},
        {"two equal keys are exchanged", {0.5, 0.5}, {0, 1}, {0.5, 0.5}, {1, 0}},
        // Were -0.0 ordered below 0.0, the first key would stay in front and p_ind read 0,2,1.
        {"-0.0 and 0.0 compare equal", {-0.0, 0.0, 0.0}, {0, 1, 2}, {0.0, 0.0, -0.0}, {2, 1, 0}},
        {"fractions and signs", {-1.5, 2.25, -0.0, -1.75}, {0, 1, 2, 3}, {-1.75, -1.5, -0.0, 2.25}, {3, 0, 2, 1}},
    });
}

// A count of 0 or less must not touch either array: they are null here, so any access faults.
TEST(Quicksort, CountOfZeroOrLessReadsNothing) {
    for (int32_t count : {0, -1, -1000, INT32_MIN}) {
        SCOPED_TRACE(count);
        l_quicksort(nullptr, count, nullptr);
        d_quicksort(nullptr, count, nullptr);
        l_parallel_quicksort(nullptr, count, nullptr);
        d_parallel_quicksort(nullptr, count, nullptr);
    }
}

// The range forms sort left to right only and leave every element outside it alone.
TEST(Quicksort, RangeFormsSortOnlyTheirRange) {
    std::mt19937 rng(7);
    std::vector<int32_t> keys(40);
    for (auto& k : keys) k = static_cast<int32_t>(rng() % 50);
    const int32_t left = 5, right = 29;

    std::vector<int32_t> want = keys;
    std::vector<int32_t> want_ind = iota(keys.size());
    PlainLess less;
    Depth d;
    reference_qs(want.data(), left, right, want_ind.data(), less, d);
    for (int k = 0; k < 40; ++k) {
        if (k < left || k > right) {
            ASSERT_EQ(want[k], keys[k]) << "the reference went outside its range";
        }
    }

    std::vector<double> dkeys(keys.begin(), keys.end());
    std::vector<double> dwant(want.begin(), want.end());
    using LRange = void (*)(int32_t*, int32_t, int32_t, int32_t*);
    using DRange = void (*)(double*, int32_t, int32_t, int32_t*);
    const std::pair<const char*, LRange> l_forms[] = {
        {"l_qs", l_qs},
        {"l_parallel_qs", [](int32_t* p, int32_t l, int32_t r, int32_t* i) { l_parallel_qs(p, l, r, i, 3); }}};
    const std::pair<const char*, DRange> d_forms[] = {
        {"d_qs", d_qs},
        {"d_parallel_qs", [](double* p, int32_t l, int32_t r, int32_t* i) { d_parallel_qs(p, l, r, i, 3); }}};
    for (const auto& [name, sort] : l_forms) {
        SCOPED_TRACE(name);
        std::vector<int32_t> got = keys;
        std::vector<int32_t> ind = iota(keys.size());
        sort(got.data(), left, right, ind.data());
        EXPECT_EQ(got, want);
        EXPECT_EQ(ind, want_ind);
    }
    for (const auto& [name, sort] : d_forms) {
        SCOPED_TRACE(name);
        std::vector<double> got = dkeys;
        std::vector<int32_t> ind = iota(keys.size());
        sort(got.data(), left, right, ind.data());
        EXPECT_EQ(got, dwant);
        EXPECT_EQ(ind, want_ind);
    }
}

// ---------------------------------------------------------------------------------------------
// Many inputs, every variant against the reference.
// ---------------------------------------------------------------------------------------------

const size_t sizes[] = {2, 3, 4, 5, 8, 17, 100, 1000, 4099};

template <class Key>
std::vector<std::pair<std::string, std::vector<Key>>> shapes(size_t n, std::mt19937& rng) {
    std::vector<Key> random_wide(n), random_few(n), sorted(n), reversed(n), equal(n, Key(3)), pipe(n);
    std::uniform_int_distribution<int32_t> wide(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> few(-3, 3);
    for (size_t k = 0; k < n; ++k) {
        if constexpr (std::is_same_v<Key, double>) {
            random_wide[k] = std::ldexp(static_cast<double>(wide(rng)), few(rng) * 10);
            // Few distinct values, zeros of both signs among them.
            const int32_t f = few(rng);
            random_few[k] = f == 0 ? ((rng() & 1) ? -0.0 : 0.0) : f * 0.5;
        } else {
            random_wide[k] = wide(rng);
            random_few[k] = few(rng);
        }
        sorted[k] = static_cast<Key>(k / 2);
        reversed[k] = static_cast<Key>(n - k);
        pipe[k] = static_cast<Key>(std::min(k, n - k));
    }
    return {{"random", random_wide}, {"random with many equal keys", random_few}, {"sorted", sorted},
            {"reversed", reversed},  {"all equal", equal},                         {"organ pipe", pipe}};
}

template <class Key>
void all_shapes_as_reference() {
    std::mt19937 rng(2026);
    for (size_t n : sizes)
        for (const auto& [name, keys] : shapes<Key>(n, rng)) expect_as_reference(keys, name + " of " + std::to_string(n));
}

TEST(Quicksort, IntegerKeysMatchTheReference) { all_shapes_as_reference<int32_t>(); }
TEST(Quicksort, DoubleKeysMatchTheReference) { all_shapes_as_reference<double>(); }

// ---------------------------------------------------------------------------------------------
// An input that drives the described recursion deep, sorted on a 64 KiB stack.
// ---------------------------------------------------------------------------------------------

// McIlroy's adversary ("A Killer Adversary for Quicksort", 1999), adapted: the reference sorts
// the identities of the elements, and the adversary decides each element's value only when a
// comparison needs it. Elements start as "gas", above every decided value; when two gas
// elements meet, the one the partition keeps comparing against (the pivot) is frozen at the
// next value. So every pivot is the smallest element left in its range, and each partition
// splits off one or two elements. Only the last `gas` elements start as gas; the others get
// random values below them, so the top levels split evenly (quick to sort) and the deep
// chain forms in the range that ends up holding the gas.
std::vector<int32_t> adversarial_input(int32_t n, int32_t gas, Depth& built) {
    std::mt19937 rng(99);
    const int32_t GAS = std::numeric_limits<int32_t>::max();
    std::vector<int32_t> val(n);
    for (int32_t k = 0; k < n - gas; ++k) val[k] = static_cast<int32_t>(rng() % static_cast<uint32_t>(n - gas));
    for (int32_t k = n - gas; k < n; ++k) val[k] = GAS;
    int32_t next_solid = n - gas;
    int32_t candidate = -1;
    auto less = [&](int32_t x, int32_t y) {
        if (val[x] == GAS && val[y] == GAS) val[x == candidate ? x : y] = next_solid++;
        if (val[x] == GAS) candidate = x;
        else if (val[y] == GAS) candidate = y;
        return val[x] < val[y];
    };
    std::vector<int32_t> ids = iota(n);
    std::vector<int32_t> unused(n);
    reference_qs(ids.data(), 0, n - 1, unused.data(), less, built);
    return val;
}

TEST(Quicksort, AdversarialInputOnASmallStack) {
    const int32_t n = 200000;
    const int32_t gas = 12000;
    const size_t small_stack = 64 * 1024;

    std::vector<int32_t> keys;
    std::vector<int32_t> want;
    std::vector<int32_t> want_ind = iota(n);
    int depth = 0;
    // The reference itself needs a deep stack for this input.
    run_with_stack(256u << 20, [&] {
        Depth built;
        keys = adversarial_input(n, gas, built);
        want = keys;
        depth = reference_quicksort(want.data(), n, want_ind.data());
    });
    // Each level of the described recursion costs a call frame of some tens of bytes at the
    // least (return address, saved registers, six arguments and four locals), so beyond about
    // 2000 levels it cannot fit in 64 KiB; this input goes several times deeper (about 6000
    // levels), and reference_quicksort run on the same small stack does end in a fault.
    std::printf("reference recursion depth on %d adversarial keys: %d\n", n, depth);
    RecordProperty("reference_depth", depth);
    ASSERT_GT(depth, 4000);

    const std::vector<double> dkeys(keys.begin(), keys.end());
    const std::vector<double> dwant(want.begin(), want.end());
    for (const auto& v : l_variants) {
        SCOPED_TRACE(v.name);
        std::vector<int32_t> got = keys;
        std::vector<int32_t> ind = iota(n);
        run_with_stack(small_stack, [&] { v.sort(got.data(), n, ind.data()); });
        EXPECT_EQ(got, want);
        EXPECT_EQ(ind, want_ind);
    }
    for (const auto& v : d_variants) {
        SCOPED_TRACE(v.name);
        std::vector<double> got = dkeys;
        std::vector<int32_t> ind = iota(n);
        run_with_stack(small_stack, [&] { v.sort(got.data(), n, ind.data()); });
        EXPECT_EQ(got, dwant);
        EXPECT_EQ(ind, want_ind);
    }
}

}  // namespace
