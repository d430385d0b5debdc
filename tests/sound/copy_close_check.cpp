// The temporary copy of a sound file that the platform refuses closes its descriptor exactly once. A second
// close of a number that another thread may have been given meanwhile closes that thread's file. A program of
// its own, because it replaces the C library's close() to see every call, the sound library's included.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "platform/qzos.h"
#include "support/memory_sound_io.h"

namespace {
std::atomic<bool> gWatching{false};
std::atomic<int> gClosesOfClosedDescriptors{0};
}  // namespace

extern "C" int close(int fd) {
  const long rc = syscall(SYS_close, fd);
  if (rc != 0 && errno == EBADF && gWatching.load()) gClosesOfClosedDescriptors.fetch_add(1);
  return static_cast<int>(rc);
}

namespace {

using Bytes = MemorySoundBytes;

TEST(TemporaryCopy, ARefusedCopyClosesItsDescriptorOnce) {
  Bytes junk{std::string(4000, 'x')};
  const qzosSoundFileIo io = junk.Io();
  qzosSoundFile* file = nullptr;
  qzosSoundFileInfo info{};
  gClosesOfClosedDescriptors = 0;
  gWatching = true;
  const int rc = qzosOpenSoundFileCopy(&io, ".m4a", &file, &info);
  gWatching = false;
  EXPECT_EQ(rc, kErrUnknownMusicFormat);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(gClosesOfClosedDescriptors.load(), 0);
}

TEST(TemporaryCopy, AnAcceptedCopyClosesItsDescriptorOnceWhenClosed) {
  // A minimal 8-bit mono WAVE of 100 frames.
  std::string wave = "RIFF____WAVEfmt ";
  const uint8_t fmt[20] = {16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0};
  wave.append(reinterpret_cast<const char*>(fmt), sizeof fmt);
  wave += "data";
  const uint8_t size[4] = {100, 0, 0, 0};
  wave.append(reinterpret_cast<const char*>(size), 4);
  wave.append(100, '\x80');
  Bytes bytes{wave};
  const qzosSoundFileIo io = bytes.Io();
  qzosSoundFile* file = nullptr;
  qzosSoundFileInfo info{};
  gClosesOfClosedDescriptors = 0;
  gWatching = true;
  ASSERT_EQ(qzosOpenSoundFileCopy(&io, ".wav", &file, &info), 0);
  EXPECT_EQ(info.frames, 100);
  qzosCloseSoundFile(file);
  gWatching = false;
  EXPECT_EQ(gClosesOfClosedDescriptors.load(), 0);
}

}  // namespace
