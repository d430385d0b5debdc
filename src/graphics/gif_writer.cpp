#include "graphics/gif_writer.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/byte_source.h"
#include "runtime/files/file_layer.h"

namespace {

// The text at the start of the global colour table, which no frame uses (12 characters and a zero byte).
constexpr char kTableText[13] = "Corvalune GW";
static_assert(sizeof kTableText == 13);

constexpr int kHashSize = 5003;
constexpr int kMaxCode = 4096;  // 12-bit codes

// The hashed LZW coder of the classic GIF compressors, packing codes least significant bit first into
// 254-byte sub-blocks.
class LzwCoder {
 public:
  LzwCoder(int minCodeSize, qzByteSink& sink) : sink_(sink), initBits_(minCodeSize + 1) {
    clearCode_ = 1 << minCodeSize;
    endCode_ = clearCode_ + 1;
    ResetCodes();
    std::memset(codes_, 0, sizeof codes_);
  }

  void Encode(const uint8_t* indices, int64_t stride, int32_t width, int32_t height) {
    Output(clearCode_);
    int prefix = indices[0];
    bool first = true;
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = indices + y * stride;
      for (int32_t x = 0; x < width; ++x) {
        if (first) {
          first = false;
          continue;
        }
        const int c = row[x];
        int i = (c << 4) + prefix;
        if (i >= kHashSize) i -= kHashSize;
        if (Lookup(i, prefix, c)) {
          prefix = codes_[i];
          continue;
        }
        Output(prefix);
        if (nextFree_ < kMaxCode) {
          codes_[i] = static_cast<uint16_t>(nextFree_++);
          prefixes_[i] = static_cast<uint16_t>(prefix);
          suffixes_[i] = static_cast<uint8_t>(c);
        } else {
          // Table full: empty it and send a clear code at the current size, which then resets.
          std::memset(codes_, 0, sizeof codes_);
          nextFree_ = clearCode_ + 2;
          clearPending_ = true;
          Output(clearCode_);
        }
        prefix = c;
      }
    }
    Output(prefix);
    Output(endCode_);
    if (bitCount_ > 0) PutByte(static_cast<uint8_t>(bits_));
    FlushPacket();
  }

 private:
  // Finds the pair at slot i or by probing; on a miss i is the empty slot where the pair belongs.
  bool Lookup(int& i, int prefix, int c) {
    if (codes_[i] == 0) return false;
    if (prefixes_[i] == prefix && suffixes_[i] == c) return true;
    const int step = i == 0 ? 1 : kHashSize - i;
    for (;;) {
      i -= step;
      if (i < 0) i += kHashSize;
      if (codes_[i] == 0) return false;
      if (prefixes_[i] == prefix && suffixes_[i] == c) return true;
    }
  }

  void ResetCodes() {
    codeSize_ = initBits_;
    maxCode_ = (1 << codeSize_) - 1;
    nextFree_ = clearCode_ + 2;
  }

  void Output(int code) {
    bits_ |= static_cast<uint32_t>(code) << bitCount_;
    bitCount_ += codeSize_;
    while (bitCount_ >= 8) {
      PutByte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
    // The code size grows once the next free code no longer fits; a clear code resets it afterwards.
    if (clearPending_) {
      ResetCodes();
      clearPending_ = false;
    } else if (nextFree_ > maxCode_) {
      ++codeSize_;
      maxCode_ = codeSize_ == 12 ? kMaxCode : (1 << codeSize_) - 1;
    }
  }

  void PutByte(uint8_t b) {
    packet_[packetLen_++] = b;
    if (packetLen_ >= 254) FlushPacket();
  }

  void FlushPacket() {
    if (packetLen_ == 0) return;
    sink_.Byte(static_cast<uint8_t>(packetLen_));
    sink_.Write(packet_, static_cast<size_t>(packetLen_));
    packetLen_ = 0;
  }

  qzByteSink& sink_;
  int initBits_;
  int clearCode_ = 0, endCode_ = 0;
  int codeSize_ = 0, maxCode_ = 0, nextFree_ = 0;
  bool clearPending_ = false;
  uint32_t bits_ = 0;
  int bitCount_ = 0;
  uint8_t packet_[256];
  int packetLen_ = 0;
  uint16_t codes_[kHashSize];
  uint16_t prefixes_[kHashSize];
  uint8_t suffixes_[kHashSize];
};

}  // namespace

void EncodeGIFLZW(const uint8_t* indices, int64_t stride, int32_t width, int32_t height, int minCodeSize,
                  qzByteSink& sink) {
  if (width < 1 || height < 1) return;
  auto coder = std::make_unique<LzwCoder>(minCodeSize, sink);
  coder->Encode(indices, stride, width, height);
}

int OpenGIFWriter(const char* fileName, int32_t width, int32_t height, qzGIFWriter** writerOut) {
  *writerOut = nullptr;
  auto writer = std::make_unique<qzGIFWriter>();
  writer->file = OpenFileHandle(fileName, 1);
  if (!writer->file) {
    SetFileErrorText(fileName);
    return kErrCannotWriteFile;
  }
  writer->width = width;
  writer->height = height;
  const size_t n = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0);
  writer->indexCanvas.reset(static_cast<uint8_t*>(AllocMemory(n ? n : 1, true)));
  if (!writer->indexCanvas) {
    CloseFileHandle(writer->file);
    return kErrOutOfMemory;
  }
  writer->sink = std::make_unique<qzFileByteSink>(writer->file);
  qzByteSink& s = *writer->sink;
  s.Write("GIF89a", 6);
  s.U16LE(static_cast<uint32_t>(width) & 0xFFFF);
  s.U16LE(static_cast<uint32_t>(height) & 0xFFFF);
  s.Byte(0xF7);  // global colour table of 256 entries, 8-bit colour resolution
  s.Byte(0);     // background colour index
  s.Byte(0);     // pixel aspect ratio
  uint8_t table[768] = {};
  std::memcpy(table, kTableText, sizeof kTableText);
  s.Write(table, sizeof table);
  *writerOut = writer.release();
  return 0;
}

int WriteGIFFrame(qzGIFWriter* writer, uint8_t* indices, int32_t width, int32_t height, int32_t delay,
                  uint32_t* palette, int32_t count, int32_t transparentIndex, int optimize) {
  if (!writer || !indices || !palette || width < 1 || height < 1 || count < 1 || count > 256) return kErrWrongUsage;
  for (int i = count; i < 256; ++i) palette[i] = 0xFFFFFFFFu;
  int bits = 1;
  while ((1 << bits) < count) ++bits;
  qzByteSink& s = *writer->sink;

  // Graphic control extension: disposal 2 with a transparent index, else disposal 1. Without a transparent index
  // the transparency flag (on index count - 1) is set only for optimised frames, whose unchanged pixels use that
  // reserved slot; in a plain frame count - 1 is a colour the pixels use and must stay visible.
  const uint8_t packed = transparentIndex >= 0 ? 0x09 : optimize ? 0x05 : 0x04;
  const uint8_t gce[4] = {0x21, 0xF9, 0x04, packed};
  s.Write(gce, 4);
  s.U16LE(static_cast<uint32_t>(static_cast<int64_t>(delay / 10.0)) & 0xFFFF);
  s.Byte(static_cast<uint8_t>(transparentIndex >= 0 ? transparentIndex : count - 1));
  s.Byte(0);
  if (writer->framesWritten == 0) {
    const uint8_t loop[19] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
                              'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00};
    s.Write(loop, sizeof loop);
  }
  s.Byte(0x2C);
  s.U16LE(0);
  s.U16LE(0);
  s.U16LE(static_cast<uint32_t>(width) & 0xFFFF);
  s.U16LE(static_cast<uint32_t>(height) & 0xFFFF);
  s.Byte(static_cast<uint8_t>(0x80 | (bits - 1)));
  for (int i = 0; i < (1 << bits); ++i) {
    const uint32_t c = palette[i];
    const uint8_t rgb[3] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    s.Write(rgb, 3);
  }
  const int minCodeSize = bits < 2 ? 2 : bits;
  s.Byte(static_cast<uint8_t>(minCodeSize));
  EncodeGIFLZW(indices, width, width, height, minCodeSize, s);
  s.Byte(0);
  ++writer->framesWritten;
  std::memcpy(writer->previousPalette, palette, sizeof writer->previousPalette);
  return s.ok() ? 0 : kErrCannotWriteFile;
}

int CloseGIFWriter(qzGIFWriter* writer) {
  if (!writer) return 0;
  std::unique_ptr<qzGIFWriter> owned(writer);
  owned->sink->Byte(0x3B);
  bool ok = owned->sink->Flush();
  owned->sink.reset();
  if (!CloseFileHandle(owned->file)) ok = false;
  return ok ? 0 : kErrCannotWriteFile;
}
