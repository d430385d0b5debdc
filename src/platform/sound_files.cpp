// Sound files through libsndfile: by path, through positional-read callbacks over a window of another file, or
// from a private temporary copy opened by its descriptor.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "platform/platform.h"

struct qzosSoundFile {
  SNDFILE* sf = nullptr;
  SF_INFO info{};
  bool pcm = false;  // raw frames can be read
  uint32_t frameBytes = 0;
  // Callbacks: the caller's reader and our cursor in it.
  qzosSoundFileIo io{};
  int64_t cursor = 0;
  std::string copyPath;  // a temporary copy to delete at close

  qzosSoundFile() = default;
  qzosSoundFile(const qzosSoundFile&) = delete;
  qzosSoundFile& operator=(const qzosSoundFile&) = delete;
  ~qzosSoundFile() {
    if (sf) sf_close(sf);
    if (!copyPath.empty()) unlink(copyPath.c_str());
  }
};

namespace {

std::unique_ptr<qzosSoundFile> NewFile() {
  try {
    return std::make_unique<qzosSoundFile>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

sf_count_t IoLength(void* user) {
  return static_cast<qzosSoundFile*>(user)->io.size(static_cast<qzosSoundFile*>(user)->io.user);
}

sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<qzosSoundFile*>(user);
  const int64_t size = f->io.size(f->io.user);
  int64_t target = offset;
  if (whence == SEEK_CUR) target = f->cursor + offset;
  if (whence == SEEK_END) target = size + offset;
  if (target < 0) return -1;
  f->cursor = target;
  return target;
}

sf_count_t IoRead(void* buffer, sf_count_t count, void* user) {
  auto* f = static_cast<qzosSoundFile*>(user);
  if (count <= 0) return 0;
  const int64_t got = f->io.read(f->io.user, f->cursor, buffer, count);
  if (got > 0) f->cursor += got;
  return got > 0 ? got : 0;
}

sf_count_t IoWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t IoTell(void* user) { return static_cast<qzosSoundFile*>(user)->cursor; }

const char* TypeName(int major, bool aifc) {
  switch (major) {
    case SF_FORMAT_AIFF: return aifc ? "AIFC" : "AIFF";
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64: return "RIFF WAVE";
    case SF_FORMAT_SD2: return "Sound Designer 2";
    case SF_FORMAT_AU: return "NeXT";
    case SF_FORMAT_MPEG: return "MPEG Audio";
    case SF_FORMAT_CAF: return "Core Audio";
    default: return "Mac Audio File";
  }
}

// Fills the layout from the library's format: PCM and float keep their sample size, compressed data has none.
void Describe(qzosSoundFile& f, qzosSoundFileInfo* out, bool aifc) {
  const int major = f.info.format & SF_FORMAT_TYPEMASK;
  const int sub = f.info.format & SF_FORMAT_SUBMASK;
  uint32_t bits = 0, flags = 0;
  switch (sub) {
    case SF_FORMAT_PCM_S8: bits = 8, flags = QZOS_SOUND_SIGNED; break;
    case SF_FORMAT_PCM_U8: bits = 8; break;
    case SF_FORMAT_PCM_16: bits = 16, flags = QZOS_SOUND_SIGNED; break;
    case SF_FORMAT_PCM_24: bits = 24, flags = QZOS_SOUND_SIGNED; break;
    case SF_FORMAT_PCM_32: bits = 32, flags = QZOS_SOUND_SIGNED; break;
    case SF_FORMAT_FLOAT: bits = 32; break;
    case SF_FORMAT_DOUBLE: bits = 64; break;
    default: break;  // compressed
  }
  // Containers of compressed audio report a PCM subtype for what they decode to: they have no byte layout.
  if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) bits = 0, flags = 0;
  if (bits > 8) {
    // Raw bytes that a little-endian host must swap are big-endian, and the other way round.
    const bool swap = sf_command(f.sf, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    const bool hostLittle = std::endian::native == std::endian::little;
    if (swap == hostLittle) flags |= QZOS_SOUND_BIG_ENDIAN;
  }
  f.pcm = bits != 0;
  f.frameBytes = f.pcm ? bits / 8 * static_cast<uint32_t>(f.info.channels) : 0;
  *out = {};
  out->rate = static_cast<uint32_t>(std::max(f.info.samplerate, 0));
  out->channels = static_cast<uint32_t>(std::max(f.info.channels, 0));
  out->bits = bits;
  out->frameBytes = f.frameBytes;
  out->flags = flags;
  out->frames = f.info.frames > 0 ? f.info.frames : 0;
  std::snprintf(out->typeName, sizeof out->typeName, "%s", TypeName(major, aifc));
}

bool IsAifc(const uint8_t* head, size_t n) {
  return n >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "AIFC", 4) == 0;
}

// Reads up to count bytes at position: the bytes read.
using ReadAt = int64_t (*)(void* user, int64_t position, void* buffer, int64_t count);

uint32_t Chunk32(const uint8_t* p, bool big) {
  return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]})
             : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]});
}

// Walks the chunk headers of a RIFF, RIFX, RF64 or FORM file before the library sees it. Some hostile headers
// (a list chunk claiming far more bytes than the file holds, before or after the sound data) keep the library's
// parser busy for a very long time. A chunk may pass the file's end only when it is the sound data, after the
// format chunk (a cut recording: the library reads what is there); a file without a format chunk cannot be read
// anyway. Other files pass untouched.
bool ChunkHeadersSound(ReadAt read, void* user, int64_t size) {
  uint8_t head[12] = {};
  if (size < 12 || read(user, 0, head, 12) != 12) return true;  // too short to be a container: the library says
  bool big = false, rf64 = false;
  const char* format = nullptr;
  const char* sound = nullptr;
  if (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) {
    big = head[3] == 'X';
    rf64 = head[1] == 'F';
    format = "fmt ", sound = "data";
  } else if (std::memcmp(head, "FORM", 4) == 0) {
    big = true;
    if (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0) format = "COMM", sound = "SSND";
    if (std::memcmp(head + 8, "8SVX", 4) == 0 || std::memcmp(head + 8, "16SV", 4) == 0) format = "VHDR", sound = "BODY";
  }
  if (!format) return true;
  bool formatSeen = false;
  int64_t rf64Data = -1;  // an RF64 file keeps the sizes that do not fit 32 bits in its ds64 chunk
  // Each step moves at least 8 bytes on, so the walk ends after size / 8 steps at most.
  for (int64_t at = 12; at + 8 <= size;) {
    uint8_t chunk[8];
    if (read(user, at, chunk, 8) != 8) return false;
    const bool isSound = std::memcmp(chunk, sound, 4) == 0;
    int64_t length = Chunk32(chunk + 4, big);
    if (rf64 && std::memcmp(chunk, "ds64", 4) == 0 && length >= 16 && at + 24 <= size) {
      uint8_t sizes[8];
      if (read(user, at + 16, sizes, 8) != 8) return false;
      rf64Data = int64_t{Chunk32(sizes, false)} | int64_t{Chunk32(sizes + 4, false)} << 32;
    }
    if (rf64 && isSound && length == 0xFFFFFFFF && rf64Data >= 0) length = rf64Data;
    if (length > size - at - 8) return isSound && formatSeen;
    if (std::memcmp(chunk, format, 4) == 0) formatSeen = true;
    at += 8 + length + (length & 1);
  }
  return formatSeen;
}

int64_t ReadFileAt(void* user, int64_t position, void* buffer, int64_t count) {
  auto* f = static_cast<std::FILE*>(user);
  if (fseeko(f, position, SEEK_SET) != 0) return 0;
  return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), f));
}

int Finish(std::unique_ptr<qzosSoundFile> f, bool aifc, qzosSoundFile** file, qzosSoundFileInfo* info) {
  if (!f->sf || f->info.channels <= 0 || f->info.samplerate <= 0) return kErrUnknownMusicFormat;  // f goes
  qzosSoundFileInfo local;
  Describe(*f, info ? info : &local, aifc);
  *file = f.release();
  return 0;
}

}  // namespace

int qzosOpenSoundFile(const char* path, qzosSoundFile** file, qzosSoundFileInfo* info) {
  *file = nullptr;
  if (!path) return kErrUnknownMusicFormat;
  std::unique_ptr<qzosSoundFile> f = NewFile();
  if (!f) return kErrOutOfMemory;
  const std::string system = qzosToSystemText(path);
  uint8_t head[12] = {};
  size_t n = 0;
  // The chunk walk reads through the same open; a file that cannot be opened here is left to the library.
  bool sound = true;
  if (std::FILE* raw = std::fopen(system.c_str(), "rb")) {
    n = std::fread(head, 1, sizeof head, raw);
    int64_t size = -1;
    if (fseeko(raw, 0, SEEK_END) == 0) size = ftello(raw);
    sound = size < 0 || ChunkHeadersSound(&ReadFileAt, raw, size);
    std::fclose(raw);
  }
  if (!sound) return kErrUnknownMusicFormat;
  f->sf = sf_open(system.c_str(), SFM_READ, &f->info);
  return Finish(std::move(f), IsAifc(head, n), file, info);
}

int qzosOpenSoundFileIo(const qzosSoundFileIo* io, qzosSoundFile** file, qzosSoundFileInfo* info) {
  *file = nullptr;
  if (!io || !io->read || !io->size) return kErrUnknownMusicFormat;
  std::unique_ptr<qzosSoundFile> f = NewFile();
  if (!f) return kErrOutOfMemory;
  f->io = *io;
  uint8_t head[12] = {};
  const int64_t n = io->read(io->user, 0, head, sizeof head);
  if (!ChunkHeadersSound(io->read, io->user, io->size(io->user))) return kErrUnknownMusicFormat;
  static SF_VIRTUAL_IO virtualIo = {&IoLength, &IoSeek, &IoRead, &IoWrite, &IoTell};
  f->sf = sf_open_virtual(&virtualIo, SFM_READ, &f->info, f.get());
  return Finish(std::move(f), IsAifc(head, n > 0 ? static_cast<size_t>(n) : 0), file, info);
}

int qzosOpenSoundFileCopy(const qzosSoundFileIo* io, const char* extension, qzosSoundFile** file,
                          qzosSoundFileInfo* info) {
  *file = nullptr;
  if (!io || !io->read || !io->size) return kErrUnknownMusicFormat;
  if (!ChunkHeadersSound(io->read, io->user, io->size(io->user))) return kErrUnknownMusicFormat;
  qz::Platform& p = qz::platform();
  if (p.tempFolder.empty()) {
    char made[QZOS_PATH_MAX];
    if (qzosTempName(made)) qzosDeleteFile(made);  // makes the private folder
  }
  if (p.tempFolder.empty()) return kErrCannotWriteFile;
  std::string suffix = extension ? extension : "";
  if (suffix.size() > 16 || suffix.find('/') != std::string::npos) suffix.clear();
  std::string name = p.tempFolder + "/sound-XXXXXX" + suffix;
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return kErrCannotWriteFile;
  std::vector<uint8_t> block(16384);
  const int64_t size = io->size(io->user);
  uint8_t head[12] = {};
  size_t headBytes = 0;
  for (int64_t at = 0; at < size;) {
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(block.size()), size - at);
    const int64_t got = io->read(io->user, at, block.data(), want);
    if (got <= 0) break;
    if (at == 0) {
      headBytes = static_cast<size_t>(std::min<int64_t>(got, sizeof head));
      std::memcpy(head, block.data(), headBytes);
    }
    if (write(fd, block.data(), static_cast<size_t>(got)) != got) {
      close(fd);
      unlink(name.c_str());
      return kErrCannotWriteFile;
    }
    at += got;
  }
  lseek(fd, 0, SEEK_SET);
  std::unique_ptr<qzosSoundFile> f = NewFile();
  if (!f) {
    close(fd);
    unlink(name.c_str());
    return kErrOutOfMemory;
  }
  f->copyPath = name;
  // The library owns the descriptor from here: it closes it with the file, and also when the open fails, so a
  // close here would close whatever another thread opened under that number meanwhile.
  f->sf = sf_open_fd(fd, SFM_READ, &f->info, SF_TRUE);
  return Finish(std::move(f), IsAifc(head, headBytes), file, info);
}

int64_t qzosReadSoundFileRaw(qzosSoundFile* file, void* buffer, int64_t frames) {
  if (!file || !file->sf || !file->pcm || frames <= 0) return 0;
  const sf_count_t got = sf_read_raw(file->sf, buffer, frames * file->frameBytes);
  return got > 0 ? got / file->frameBytes : 0;
}

int64_t qzosReadSoundFileFloat(qzosSoundFile* file, float* buffer, int64_t frames) {
  if (!file || !file->sf || frames <= 0) return 0;
  const sf_count_t got = sf_readf_float(file->sf, buffer, frames);
  return got > 0 ? got : 0;
}

bool qzosSeekSoundFile(qzosSoundFile* file, int64_t frame) {
  if (!file || !file->sf) return false;
  return sf_seek(file->sf, frame, SEEK_SET) == frame;
}

void qzosCloseSoundFile(qzosSoundFile* file) { std::unique_ptr<qzosSoundFile> owned(file); }
