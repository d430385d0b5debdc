// The quicksort behind Sort.
#include "libs/system/sort.h"

#include "base/error_codes.h"

namespace {

// Swaps a and b when b comes before a.
int OrderPair(SortItems& items, int64_t a, int64_t b, bool* swapped) {
  bool before = false;
  if (int rc = items.Before(b, a, &before)) return rc;
  if (before) items.Swap(a, b);
  if (swapped != nullptr) *swapped = before;
  return 0;
}

int SortRange(SortItems& items, int64_t lo, int64_t hi) {
  while (lo < hi) {
    if (int rc = OrderPair(items, lo, hi, nullptr)) return rc;
    if (hi - lo == 1) return 0;
    // The median of a[lo], a[m] and a[hi] goes to m.
    const int64_t m = lo + (hi - lo) / 2;
    bool swapped = false;
    if (int rc = OrderPair(items, lo, m, &swapped)) return rc;
    if (!swapped)
      if (int rc = OrderPair(items, m, hi, nullptr)) return rc;
    if (hi - lo == 2) return 0;
    // a[lo] <= P == a[hi - 1] <= a[hi]: only lo + 1 .. hi - 2 is partitioned.
    items.SetPivot(m);
    items.Swap(m, hi - 1);
    int64_t i = lo, j = hi - 1;
    for (;;) {
      bool before = false;
      // A strict order stops i at the pivot's place and j at a[lo]; a scan that runs past them meets an
      // order that is none, and stops before it reads outside the range.
      for (;;) {
        if (++i > hi) return kErrInvalidOrderFunction;
        if (int rc = items.Before(i, kQzSortPivot, &before)) return rc;
        if (!before) break;
      }
      for (;;) {
        if (--j < lo) return kErrInvalidOrderFunction;
        if (int rc = items.Before(kQzSortPivot, j, &before)) return rc;
        if (!before) break;
      }
      if (j < i) break;
      items.Swap(i, j);
    }
    items.Swap(hi - 1, i);
    // a[lo .. i - 1] <= a[i] == P <= a[i + 1 .. hi]
    if (i - lo < hi - i) {
      if (int rc = SortRange(items, lo, i - 1)) return rc;
      lo = i + 1;
    } else {
      if (int rc = SortRange(items, i + 1, hi)) return rc;
      hi = i - 1;
    }
  }
  return 0;
}

}  // namespace

int QuickSort(SortItems& items, int64_t n) { return SortRange(items, 0, n - 1); }
