// Shared by the sound reader fuzz targets: the input as a file (the readers open paths), then everything a sample
// or a music stream does with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/sound_front.h"

inline const std::string& FuzzSoundPath() {
  static char folder[4096];  // removed at exit; outlives the static string
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzfuzzsnd-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    std::snprintf(folder, sizeof folder, "%s", buf.data());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return std::string(buf.data()) + "/input";
  }();
  return path;
}

// Writes the input with `magic` (12 bytes, '?' keeps the input's byte) over its start, so that the run stays in
// one reader, then opens, decodes and streams it.
inline void FuzzSoundFile(const uint8_t* data, size_t size, const char* magic,
                          const std::function<bool(const char*)>& accept = {}) {
  std::vector<uint8_t> bytes(data, data + size);
  if (magic) {
    if (bytes.size() < 12) bytes.resize(12, 0);
    for (int i = 0; i < 12; ++i)
      if (magic[i] != '?') bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(magic[i]);
  }
  const std::string& path = FuzzSoundPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  if (accept && !accept(path.c_str())) return;
  std::unique_ptr<qzSampleData> sample;
  uint32_t dataBytes = 0, rate = 0;
  int32_t format = 0;
  LoadSampleData(path.c_str(), sample, &dataBytes, &rate, &format);
  SoundStreamPtr stream;
  if (OpenSound(path.c_str(), stream) != 0) return;
  std::vector<uint8_t> buffer(4096 * 8);
  const uint32_t frameBytes = stream->frameBytes ? stream->frameBytes : 8;
  const uint32_t frames = static_cast<uint32_t>(buffer.size() / frameBytes);
  for (int i = 0; i < 4; ++i) {
    int32_t atEnd = 0;
    if (ReadSoundFrames(*stream, buffer.data(), frames, &atEnd) == 0 || atEnd) break;
  }
  SeekSoundStream(*stream, stream->frames / 2);
  ReadSoundFrames(*stream, buffer.data(), frames, nullptr);
  for (int request = 0; request <= 5; ++request) GetMusicInfo(request, kMusicStream, stream.get());
}
