// The sort used by ds_list_sort and ds_grid_sort: a stable merge sort whose
// loops are bounded by indices alone, so it stays within the array whatever
// the comparison answers (values within the epsilon of each other, NaNs and
// mixed kinds do not form a consistent order).
#pragma once
#include "Files/Script/Script.h"
#include <cstdint>
#include <cstring>

// Sorts count values in place by Compare_Values under the data-structure
// epsilon times direction; equal values keep their order.
void DsSort_Values(RValue* values, int count, int direction);

// Stable merge sort of n trivially copyable items by less(a, b); tmp holds n items.
template <typename T, typename Less>
void DsMergeSort(T* a, int n, T* tmp, Less less)
{
    constexpr int kRun = 24;
    // Insertion sort of short runs: j never passes the run's start.
    for (int lo = 0; lo < n; lo += kRun) {
        int hi = lo + kRun < n ? lo + kRun : n;
        for (int i = lo + 1; i < hi; ++i) {
            T x = a[i];
            int j = i;
            while (j > lo && less(x, a[j - 1])) { a[j] = a[j - 1]; --j; }
            a[j] = x;
        }
    }
    T* src = a;
    T* dst = tmp;
    for (int width = kRun; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            int mid = lo + width < n ? lo + width : n;
            int hi = lo + 2 * width < n ? lo + 2 * width : n;
            int i = lo, j = mid, k = lo;
            // Right before left only when strictly less: stable.
            // Written without a data-dependent branch: the comparison picks
            // the source index, which sorts of random data mispredict half the time.
            while (i < mid && j < hi) {
                bool right = less(src[j], src[i]);
                dst[k++] = src[right ? j : i];
                j += right;
                i += !right;
            }
            while (i < mid) dst[k++] = src[i++];
            while (j < hi) dst[k++] = src[j++];
        }
        T* t = src; src = dst; dst = t;
    }
    if (src != a) std::memcpy(static_cast<void*>(a), src, size_t(n) * sizeof(T));
}
