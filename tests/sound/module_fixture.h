// Modules built in memory for the replayer and engine tests: header, patterns and sample bytes as a file holds them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/module_replayer.h"

// A module in the making: header, patterns and sample bytes, written as the file holds them.
struct ModuleBytes {
  std::vector<uint8_t> header = std::vector<uint8_t>(kModuleHeaderBytes, 0);
  std::vector<uint8_t> patterns;
  std::vector<std::vector<int8_t>> samples = std::vector<std::vector<int8_t>>(32);

  ModuleBytes() {
    header[950] = 1;
    std::memcpy(&header[1080], "M.K.", 4);
    for (int i = 1; i <= 31; ++i) header[20 + 30 * (i - 1) + 29] = 1;  // loop length 1 word: no loop
    Patterns(1);
  }
  void Patterns(int n) { patterns.assign(static_cast<size_t>(n) * kModulePatternBytes, 0); }
  void Instrument(int n, std::vector<int8_t> data, int volume, int loopStart = 0, int loopLength = 2,
                  int finetune = 0) {
    uint8_t* h = &header[20 + 30 * (n - 1)];
    const size_t words = data.size() / 2;
    h[22] = static_cast<uint8_t>(words >> 8);
    h[23] = static_cast<uint8_t>(words);
    h[24] = static_cast<uint8_t>(finetune);
    h[25] = static_cast<uint8_t>(volume);
    h[26] = static_cast<uint8_t>((loopStart / 2) >> 8);
    h[27] = static_cast<uint8_t>(loopStart / 2);
    h[28] = static_cast<uint8_t>((loopLength / 2) >> 8);
    h[29] = static_cast<uint8_t>(loopLength / 2);
    samples[n] = std::move(data);
  }
  void Cell(int pattern, int row, int voice, int period, int instrument, int effect, int param) {
    uint8_t* c = &patterns[static_cast<size_t>(pattern) * 1024 + (row * 4 + voice) * 4];
    c[0] = static_cast<uint8_t>((instrument & 0xF0) | (period >> 8));
    c[1] = static_cast<uint8_t>(period);
    c[2] = static_cast<uint8_t>(((instrument & 15) << 4) | effect);
    c[3] = static_cast<uint8_t>(param);
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = header;
    out.insert(out.end(), patterns.begin(), patterns.end());
    for (const auto& s : samples)
      for (int8_t v : s) out.push_back(static_cast<uint8_t>(v));
    return out;
  }
};

inline std::vector<int8_t> Constant(size_t n, int8_t v) { return std::vector<int8_t>(n, v); }
