// The qzos audio functions over the platform's audio back end, and the QZ_DUMP_AUDIO seam: a copy of every block
// the device receives, written as a RIFF WAVE of 32-bit float stereo whose sizes are set when the device stops.
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "platform/platform.h"

namespace qz {

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// RIFF, fmt (18 bytes: IEEE float, 2 channels, 32 bits, no extension), fact and the data header.
constexpr size_t kDumpHeader = 12 + 8 + 18 + 12 + 8;

void WriteDumpHeader(std::FILE* file, int32_t rate, uint64_t frames) {
  const uint64_t maxFrames = (0xFFFFFFFFull - kDumpHeader) / 8;
  const uint32_t dataBytes = static_cast<uint32_t>((frames > maxFrames ? maxFrames : frames) * 8);
  uint8_t h[kDumpHeader] = {};
  std::memcpy(h, "RIFF", 4);
  PutLe32(h + 4, static_cast<uint32_t>(kDumpHeader - 8) + dataBytes);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  PutLe32(h + 16, 18);
  PutLe16(h + 20, 3);  // IEEE float
  PutLe16(h + 22, 2);
  PutLe32(h + 24, static_cast<uint32_t>(rate));
  PutLe32(h + 28, static_cast<uint32_t>(rate) * 8);
  PutLe16(h + 32, 8);
  PutLe16(h + 34, 32);
  PutLe16(h + 36, 0);
  std::memcpy(h + 38, "fact", 4);
  PutLe32(h + 42, 4);
  PutLe32(h + 46, dataBytes / 8);
  std::memcpy(h + 50, "data", 4);
  PutLe32(h + 54, dataBytes);
  std::fseek(file, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file);
}

// Runs on the audio thread: the engine's mix, then the dump's copy of it.
void RenderBlock(void* user, float* out, int32_t frames) {
  auto* state = static_cast<AudioOutputState*>(user);
  state->render(state->user, out, frames);
  if (state->dump) {
    std::fwrite(out, sizeof(float) * 2, static_cast<size_t>(frames), state->dump);
    state->dumpFrames += static_cast<uint64_t>(frames);
  }
}

AudioBackend& Backend() {
  Platform& p = platform();
  if (!p.audio) p.audio = MakeSdlAudioBackend();
  return *p.audio;
}

}  // namespace

std::unique_ptr<AudioBackend> SetAudioBackend(std::unique_ptr<AudioBackend> backend) {
  if (!backend) backend = MakeSdlAudioBackend();
  std::swap(backend, platform().audio);
  return backend;
}

}  // namespace qz

int qzosOpenAudio(qzosAudioRenderFn render, void* user, int32_t* grantedRate) {
  qz::Platform& p = qz::platform();
  qzosCloseAudio();
  if (!render) return kErrCannotOpenAudioDevice;
  qz::AudioOutputState& out = p.audioOut;
  out.render = render;
  out.user = user;
  int32_t rate = 0;
  if (!qz::Backend().open(QZOS_AUDIO_RATE, QZOS_AUDIO_MAX_FRAMES, {&qz::RenderBlock, &out}, rate)) {
    out = {};
    return kErrCannotOpenAudioDevice;
  }
  out.open = true;
  out.rate = rate;
  if (grantedRate) *grantedRate = rate;
  return 0;
}

void qzosStartAudio() {
  qz::AudioOutputState& out = qz::platform().audioOut;
  if (!out.open || out.started) return;
  const char* dumpPath = std::getenv("QZ_DUMP_AUDIO");
  if (dumpPath && *dumpPath) {
    out.dump = std::fopen(qzosToSystemText(dumpPath).c_str(), "wb");
    if (out.dump) qz::WriteDumpHeader(out.dump, out.rate, 0);
    out.dumpFrames = 0;
  }
  out.started = true;
  qz::Backend().start();
}

void qzosCloseAudio() {
  qz::AudioOutputState& out = qz::platform().audioOut;
  if (!out.open) return;
  qz::Backend().close();  // the audio thread has ended: the dump is ours alone
  if (out.dump) {
    qz::WriteDumpHeader(out.dump, out.rate, out.dumpFrames);
    std::fclose(out.dump);
  }
  out = {};
}

bool qzosAudioIsOpen() { return qz::platform().audioOut.open; }
