// Sound files the platform hands to its audio library: container headers whose chunks pass the file's end, or
// that never reach their format chunk, are refused at once; well-formed files open by every route.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error_codes.h"
#include "platform/qzos.h"
#include "support/memory_sound_io.h"

namespace {

std::string FromBase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = alphabet.find(c);
    if (v == std::string::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count & 0xFF));
    }
  }
  return out;
}

// A RIFF WAVE whose list chunk claims 0x52000005 bytes, followed by a short format chunk.
const std::string kHostileList = FromBase64(
    "UklGRpYAAABXQVZFTElTVAUAAFL/////9/////8AAAAAAAAAAAAAAABhYmNkZQBmbXQgEJqampoAAAABAAEAQB8AAEAfAAABAAgAZGF0YWQAAAAA"
    "AQIDBAUGBwgJCgsMDQ4PEBESExUVFhcYGf////////////8AAC0aABs=");

void Put32(std::string& s, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

std::string Chunk(const char* id, const std::string& body, bool big = false) {
  std::string s(id, 4);
  Put32(s, static_cast<uint32_t>(body.size()), big);
  s += body;
  if (body.size() & 1) s.push_back('\0');
  return s;
}

std::string Format8BitMono() {
  std::string f;
  const uint8_t bytes[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0};
  f.assign(reinterpret_cast<const char*>(bytes), sizeof bytes);
  return f;
}

std::string Riff(const std::string& chunks, const char* magic = "RIFF") {
  std::string s(magic, 4);
  Put32(s, static_cast<uint32_t>(chunks.size() + 4), std::strcmp(magic, "RIFX") == 0);
  return s + "WAVE" + chunks;
}

std::string Data(size_t n) {
  std::string d;
  for (size_t i = 0; i < n; ++i) d.push_back(static_cast<char>(i * 7));
  return d;
}

// An AIFF of 50 frames, 8-bit mono at 8000 Hz.
std::string Aiff() {
  std::string comm;
  const uint8_t c[18] = {0, 1, 0, 0, 0, 50, 0, 8, 0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
  comm.assign(reinterpret_cast<const char*>(c), sizeof c);
  std::string ssnd(8, '\0');
  ssnd += Data(50);
  const std::string chunks = Chunk("COMM", comm, true) + Chunk("SSND", ssnd, true);
  std::string s = "FORM";
  Put32(s, static_cast<uint32_t>(chunks.size() + 4), true);
  return s + "AIFF" + chunks;
}

using Bytes = MemorySoundBytes;

enum class Route { Path, Callbacks, Copy };

// Opens the bytes by one route: the result code and, when it opened, the frame count.
int Open(const std::string& bytes, Route route, int64_t* frames) {
  Bytes b{bytes};
  const qzosSoundFileIo io = b.Io();
  qzosSoundFile* file = nullptr;
  qzosSoundFileInfo info{};
  int rc = 0;
  if (route == Route::Path) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qz_sound_files_test.wav";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    rc = qzosOpenSoundFile(path.c_str(), &file, &info);
    std::filesystem::remove(path);
  } else if (route == Route::Callbacks) {
    rc = qzosOpenSoundFileIo(&io, &file, &info);
  } else {
    rc = qzosOpenSoundFileCopy(&io, ".wav", &file, &info);
  }
  if (rc == 0) {
    *frames = static_cast<int64_t>(info.frames);
    qzosCloseSoundFile(file);
  } else {
    EXPECT_EQ(file, nullptr);
  }
  return rc;
}

struct Case {
  const char* name;
  std::string bytes;
  int code;
  int64_t frames;
};

class SoundFileHeaders : public ::testing::TestWithParam<Route> {};

TEST_P(SoundFileHeaders, RefusesChunksPastTheEndAndKeepsValidFiles) {
  const std::string fmt = Format8BitMono();
  std::string oversized = Riff(Chunk("LIST", "abcd") + Chunk("fmt ", fmt) + Chunk("data", Data(100)));
  oversized[16] = '\xFF';  // the list chunk's size now passes the end
  std::string rifx = Riff(Chunk("fmt ", ""), "RIFX");
  // A chunk after the data that passes the end, and the hostile list chunk moved behind the sound data.
  std::string trailing = Riff(Chunk("fmt ", fmt) + Chunk("data", Data(100)) + Chunk("junk", "abcd"));
  trailing[trailing.size() - 8] = '\x7F';
  const std::string hostileList = kHostileList.substr(12, kHostileList.find("fmt ") - 12);
  const std::string listAfterData = Riff(Chunk("fmt ", fmt) + Chunk("data", Data(100)) + hostileList);
  // The sound data cut by the end of the file (a cut recording) still opens.
  const std::string cutData = Riff(Chunk("fmt ", fmt) + Chunk("data", Data(100))).substr(0, 12 + 24 + 8 + 60);
  const Case cases[] = {
      {"the hostile list chunk", kHostileList, kErrUnknownMusicFormat, 0},
      {"a chunk past the end before the format", oversized, kErrUnknownMusicFormat, 0},
      {"no format chunk", Riff(Chunk("LIST", "abcd") + Chunk("data", Data(100))), kErrUnknownMusicFormat, 0},
      {"a format chunk cut by the end", Riff(Chunk("fmt ", fmt)).substr(0, 30), kErrUnknownMusicFormat, 0},
      {"an empty format chunk, big-endian", rifx, kErrUnknownMusicFormat, 0},
      {"plain", Riff(Chunk("fmt ", fmt) + Chunk("data", Data(100))), 0, 100},
      {"a list before the format", Riff(Chunk("LIST", "odd") + Chunk("fmt ", fmt) + Chunk("data", Data(100))), 0, 100},
      {"a chunk past the end after the data", trailing, kErrUnknownMusicFormat, 0},
      {"the hostile list chunk after the format", Riff(Chunk("fmt ", fmt) + hostileList + Chunk("data", Data(100))),
       kErrUnknownMusicFormat, 0},
      {"the hostile list chunk after the data", listAfterData, kErrUnknownMusicFormat, 0},
      {"the sound data cut by the end", cutData, 0, 60},
      {"AIFF", Aiff(), 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t frames = -1;
    const int rc = Open(c.bytes, GetParam(), &frames);
    EXPECT_EQ(rc, c.code);
    if (c.code == 0 && rc == 0) {
      EXPECT_EQ(frames, c.frames);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, SoundFileHeaders, ::testing::Values(Route::Path, Route::Callbacks, Route::Copy));

}  // namespace
