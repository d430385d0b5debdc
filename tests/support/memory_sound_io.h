// Bytes in memory as the platform's sound-file callbacks read them: the tests' stand-in for a linked file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/qzos.h"

struct MemorySoundBytes {
  std::string data;

  static int64_t Size(void* user) { return static_cast<int64_t>(static_cast<MemorySoundBytes*>(user)->data.size()); }

  static int64_t Read(void* user, int64_t position, void* buffer, int64_t count) {
    const std::string& d = static_cast<MemorySoundBytes*>(user)->data;
    if (position < 0 || position >= static_cast<int64_t>(d.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(d.size()) - position);
    std::memcpy(buffer, d.data() + position, static_cast<size_t>(n));
    return n;
  }

  qzosSoundFileIo Io() { return {this, &Size, &Read}; }
};
