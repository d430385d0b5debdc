// Reading pictures we wrote back through the peers (ImageMagick, ffmpeg).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace peer_pictures {

using Bytes = std::vector<uint8_t>;

// Runs a peer program with a file of ours and returns what it prints (empty when it cannot run).
inline Bytes Capture(const std::string& command) {
  Bytes out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

inline bool Have(const char* tool) { return !Capture(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

// The picture's pixels as R, G, B bytes, rows top first.
inline Bytes PeerRGB(const std::string& path) { return Capture("convert '" + path + "' -depth 8 rgb:- 2>/dev/null"); }
// The same for an ILBM, which ffmpeg reads.
inline Bytes PeerIlbmRGB(const std::string& path) {
  return Capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

inline void ExpectPixels(const Bytes& got, const std::vector<uint32_t>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size() * 3) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const uint32_t g = static_cast<uint32_t>(got[3 * i]) << 16 | got[3 * i + 1] << 8 | got[3 * i + 2];
    ASSERT_EQ(g, want[i]) << what << " pixel " << i;
  }
}

}  // namespace peer_pictures
