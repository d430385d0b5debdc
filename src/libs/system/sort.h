// The system library's in-place quicksort. The engine sees the items only through SortItems, so it knows nothing
// of the VM; the comparison may end the sort by an error code, or unwind it by the VM's error, and the engine keeps
// nothing it would have to release.
#pragma once

#include <cstdint>

// Index that names the pivot in a comparison.
inline constexpr int64_t kQzSortPivot = -1;

class SortItems {
 public:
  virtual ~SortItems() = default;
  // Whether item a comes before item b (either may be kQzSortPivot): 0 with *before set, or an error code.
  virtual int Before(int64_t a, int64_t b, bool* before) = 0;
  virtual void Swap(int64_t a, int64_t b) = 0;
  // Keeps a copy of item i as the pivot.
  virtual void SetPivot(int64_t i) = 0;
};

// Sorts items 0 .. n - 1: a median-of-three quicksort that sorts the smaller part by recursion and goes on with the
// larger one, so the recursion stays logarithmic. Ranges of fewer than two items are done. 0, the comparison's
// error, or kErrInvalidOrderFunction when the comparison is no strict order and a scan would leave its range.
int QuickSort(SortItems& items, int64_t n);
