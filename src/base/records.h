// Small records that every layer shares: object identities and regions.
#pragma once

#include <cstdint>

// The identity of a numbered object: the script's own number, or 0 and the record's address for an automatic
// object. Shared by the command glue, the object lists and the platform's timers.
struct qzObjectId {
  int32_t number = 0;
  uintptr_t handle = 0;
  friend bool operator==(const qzObjectId&, const qzObjectId&) = default;
};

// What a creating routine is given for an automatic id: a handle word of 1, which it replaces by the new record's
// address. {0, 0} is the script's own number 0.
inline constexpr qzObjectId QZ_AUTOMATIC_ID{0, 1};

// A rectangle of a display that drags or sizes its window.
struct qzRegion {
  int32_t type;  // 14 = box
  int32_t x, y, width, height;
};
