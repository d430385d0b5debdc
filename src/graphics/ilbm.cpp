/*
 * Turns IFF ILBM bytes into 32-bit pixels and writes pixels back as 24 packed planes. DecodeILBM
 * passes one read position through FindChunk for the header, mode, body and colour map in turn,
 * unpacks the body into a plane-by-plane buffer, and has PlanarToChunky join the planes into index
 * bytes or deep pixels. Index bytes then go through the palette, either directly or by
 * hold-and-modify. EncodeILBM runs the other way, one picture row at a time: it splits pixels into
 * plane rows, packs each with PackByteRun1, and patches the chunk lengths once they are known. Two
 * read-only lookup tables do the bit transposition, eight pixels at a time.
 */
#include "graphics/ilbm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/byte_source.h"
#include "graphics/picture_errors.h"

// The kernels copy 64-bit words straight to pixel bytes, so byte 0 of a word must be the leftmost
// pixel. A big-endian host would reverse each group of eight.
static_assert(std::endian::native == std::endian::little, "the planar kernels assume a little-endian host");

namespace {

// kSpread[b] has byte i set to bit (7 - i) of b: eight pixels of one plane byte, leftmost first.
constexpr std::array<uint64_t, 256> MakeSpread() {
  std::array<uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    uint64_t v = 0;
    // For b = 0x81 the leftmost and rightmost pixels are set, which gives 0x0100000000000001.
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>((b >> (7 - i)) & 1) << (8 * i);
    t[b] = v;
  }
  return t;
}
// Each byte of an entry is 0 or 1, so shifting an entry left by up to 7 keeps every bit inside its
// own pixel's byte. ChunkyRow relies on this to OR several planes together.
constexpr std::array<uint64_t, 256> kSpread = MakeSpread();

// kGather[i][v] has bit 7 - i of byte b set to bit b of v: pixel i's contribution to the eight plane bytes of one
// channel (byte b is the plane of bit b).
std::array<std::array<uint64_t, 256>, 8> MakeGather() {
  std::array<std::array<uint64_t, 256>, 8> t{};
  for (int i = 0; i < 8; ++i)
    for (int v = 0; v < 256; ++v) {
      uint64_t w = 0;
      // For pixel 0 and v = 5, bits 0 and 2 are set, so bytes 0 and 2 each get their top bit:
      // 0x800080.
      for (int b = 0; b < 8; ++b) w |= static_cast<uint64_t>((v >> b) & 1) << (8 * b + 7 - i);
      t[i][v] = w;
    }
  return t;
}
// This table is filled at program start rather than at compile time, so EncodeILBM must not be
// called from another file's static initialisers.
const std::array<std::array<uint64_t, 256>, 8> kGather = MakeGather();

// Decodes one ByteRun1 row of rowBytes bytes into dst (null: decode without storing); false when the data ends
// before the row is complete.
bool UnpackRow(qzByteReader& in, uint8_t* dst, int32_t rowBytes) {
  int32_t x = 0;
  while (x < rowBytes) {
    const int c = in.Next();
    if (c < 0) return false;
    // The control byte is signed: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the
    // next byte 1 - n times, and -128 does nothing. 0xFE is -2, so it gives three copies.
    const int n = static_cast<int8_t>(c);
    if (n >= 0) {
      const int32_t count = n + 1;
      // Cutting the count keeps the write inside the row. With a 4-byte row at x = 3, a literal of
      // 4 stores one byte and drops three, and the next row starts at the control byte behind
      // them.
      const int32_t fit = std::min(count, rowBytes - x);
      if (dst) {
        const size_t got = in.Take(dst + x, static_cast<size_t>(fit));
        if (got < static_cast<size_t>(fit)) return false;
      } else if (in.Skip(static_cast<size_t>(fit)) < static_cast<size_t>(fit)) {
        return false;
      }
      // Bytes of the run that do not fit the row are consumed and dropped.
      if (count > fit) in.Skip(static_cast<size_t>(count - fit));
      x += fit;
    } else if (n != -128) {
      const int v = in.Next();
      if (v < 0) return false;
      const int32_t fit = std::min(1 - n, rowBytes - x);
      if (dst) std::memset(dst + x, v, static_cast<size_t>(fit));
      x += fit;
    }
  }
  return true;
}

// Chunk search by a 4-byte window over the file bytes (see the reader's description): at most two passes; a
// pass that would start at the end starts behind the form header; a window holding "BODY" ends a pass that looks
// for another id. On success pos is directly behind the id.
bool FindChunk(std::span<const uint8_t> file, size_t& pos, const char id[4]) {
  // The id is packed in file order, first byte highest, to match how the window shifts bytes in.
  const uint32_t want = static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24 |
                        static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8 | static_cast<uint8_t>(id[3]);
  constexpr uint32_t kBody = 0x424F4459;  // "BODY"
  for (int pass = 0; pass < 2; ++pass) {
    // A first pass that reaches the end makes the second restart at 12, so chunks before the
    // starting point are found too. A first pass stopped by BODY goes on from directly behind that
    // id instead.
    if (pos >= file.size()) pos = 12;
    // The window starts empty in each pass, so bytes from before a jump cannot join those after it
    // to form an id.
    uint32_t window = 0;
    int filled = 0;
    while (pos < file.size()) {
      window = window << 8 | file[pos++];
      if (++filled < 4) continue;
      if (window == want) return true;
      if (want != kBody && window == kBody) break;
    }
  }
  return false;
}

// There is no bounds check here or in U16BE; the caller compares the bytes left in the file first.
uint32_t U32BE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
uint32_t U16BE(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// Up to 8 planes make an index that fits one byte; 24 planes hold the colour itself. The counts
// between have no decoding path in PlanarToChunky.
bool ValidPlaneCount(int planes) { return (planes >= 1 && planes <= 8) || planes == 24; }

}  // namespace

// The body interleaves planes row by row, while the buffer keeps each plane whole, so every
// unpacked row goes to a separate plane. With height 10 and 4 bytes per row, row 3 of plane 2
// lands at 2 * 40 + 12 = 92.
bool UnpackByteRun1(qzByteSource& source, uint8_t* planes, uint64_t bodySize, int32_t width, int32_t height,
                    int32_t planeCount, int32_t masking) {
  qzByteReader in(source, bodySize);
  const int32_t rowBytes = IlbmRowBytes(width);
  // The offsets are 64-bit because 24 planes of a 65535 by 65535 picture exceed the 32-bit range.
  const int64_t planeSize = static_cast<int64_t>(height) * rowBytes;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t p = 0; p < planeCount; ++p)
      if (!UnpackRow(in, planes + p * planeSize + static_cast<int64_t>(y) * rowBytes, rowBytes)) return false;
    // The mask row has to be read even though it is not kept, or the next picture row would start
    // in the middle of it.
    if (masking == 1 && !UnpackRow(in, nullptr, rowBytes)) return false;
  }
  return true;
}

// Walks rows in the same order as UnpackByteRun1, but each row takes exactly rowBytes bytes of the
// body.
bool ReadPlanarRows(qzByteSource& source, uint8_t* planes, uint64_t bodySize, int32_t width, int32_t height,
                    int32_t planeCount, int32_t masking) {
  qzByteReader in(source, bodySize);
  const int32_t rowBytes = IlbmRowBytes(width);
  const int64_t planeSize = static_cast<int64_t>(height) * rowBytes;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t p = 0; p < planeCount; ++p) {
      uint8_t* dst = planes + p * planeSize + static_cast<int64_t>(y) * rowBytes;
      if (in.Take(dst, static_cast<size_t>(rowBytes)) < static_cast<size_t>(rowBytes)) return false;
    }
    if (masking == 1 && in.Skip(static_cast<size_t>(rowBytes)) < static_cast<size_t>(rowBytes)) return false;
  }
  return true;
}

namespace {

// Index bytes of one row from `count` planes starting at plane `first` (bit p - first of each byte).
void ChunkyRow(const uint8_t* planes, int64_t planeSize, int64_t rowOffset, int32_t first, int32_t count, int32_t width,
               uint8_t* out, bool orInto) {
  const int32_t groups = width / 8;
  for (int32_t g = 0; g < groups; ++g) {
    uint64_t acc = 0;
    // Each plane adds its bit at position p of every pixel byte: when planes 0 and 2 have the top
    // bit set, the leftmost pixel becomes 1 | 4 = 5.
    for (int32_t p = 0; p < count; ++p) acc |= kSpread[planes[(first + p) * planeSize + rowOffset + g]] << p;
    if (orInto) {
      uint64_t old;
      // The copy through memcpy allows any alignment of the output, which depends on the caller's
      // row distance.
      std::memcpy(&old, out + 8 * g, 8);
      acc |= old;
    }
    std::memcpy(out + 8 * g, &acc, 8);
  }
  // The last pixels are stored one by one, because a full 8-byte store would run past the row. A
  // width of 20 gives two groups and 4 single pixels, at bytes 16 to 19.
  const int32_t rest = width - groups * 8;
  if (rest) {
    uint64_t acc = 0;
    for (int32_t p = 0; p < count; ++p) acc |= kSpread[planes[(first + p) * planeSize + rowOffset + groups]] << p;
    for (int32_t i = 0; i < rest; ++i) {
      const uint8_t v = static_cast<uint8_t>(acc >> (8 * i));
      out[8 * groups + i] = orInto ? static_cast<uint8_t>(out[8 * groups + i] | v) : v;
    }
  }
}

}  // namespace

void PlanarToChunky(const uint8_t* planes, int32_t width, int32_t height, int32_t planeCount, int32_t rowBytes,
                    uint8_t* out, int64_t outRowBytes) {
  const int64_t planeSize = static_cast<int64_t>(height) * rowBytes;
  if (planeCount >= 1 && planeCount <= 8) {
    for (int32_t y = 0; y < height; ++y)
      ChunkyRow(planes, planeSize, static_cast<int64_t>(y) * rowBytes, 0, planeCount, width, out + y * outRowBytes,
                true);
    return;
  }
  if (planeCount != 24) return;
  // One row each of red, green and blue, side by side, reused for every picture row.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3 + 8);
  uint8_t* r = rgb.data();
  uint8_t* g = r + width;
  uint8_t* b = g + width;
  for (int32_t y = 0; y < height; ++y) {
    const int64_t ro = static_cast<int64_t>(y) * rowBytes;
    // These calls overwrite instead of OR-ing; otherwise bits of the previous row would remain in
    // the reused buffer.
    ChunkyRow(planes, planeSize, ro, 0, 8, width, r, false);
    ChunkyRow(planes, planeSize, ro, 8, 8, width, g, false);
    ChunkyRow(planes, planeSize, ro, 16, 8, width, b, false);
    uint8_t* o = out + y * outRowBytes;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t w = static_cast<uint32_t>(r[x]) << 8 | static_cast<uint32_t>(g[x]) << 16 |
                         static_cast<uint32_t>(b[x]) << 24;  // bytes 0, R, G, B
      std::memcpy(o + 4 * x, &w, 4);
    }
  }
}

namespace {

// Hold-and-modify: the top two bits of each index say whether its low dataBits bits pick a palette colour or
// replace the top bits of the blue, red or green component carried over from the pixel to the left.
void DecodeHAM(const uint8_t* indices, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height,
               unsigned dataBits) {
  // HAM6 has 4 data bits, so the masks are 0x3F and 0x0F; HAM8 has 6, which gives 0xFF and 0x3F.
  const uint32_t indexMask = (1u << (dataBits + 2)) - 1;
  const uint32_t dataMask = (1u << dataBits) - 1;
  for (int32_t y = 0; y < height; ++y) {
    // The carried colour restarts at black on each row, so no row depends on the one above.
    uint32_t r = 0, g = 0, b = 0;
    const uint8_t* in = indices + static_cast<int64_t>(y) * width;
    uint32_t* o = out + static_cast<int64_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = in[x] & indexMask;
      // The data bits move to the top of the component and the bits below become zero. In HAM6, v
      // = 0x2A has control 2 and data 10, so red becomes 0xA0 while green and blue are kept.
      const uint32_t c = (v & dataMask) << (8 - dataBits);
      switch (v >> dataBits) {
        case 0: {
          // The control bits are zero here, so v is itself the palette index, at most 15 for HAM6
          // and 63 for HAM8.
          const uint32_t p = palette[v];
          r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
          break;
        }
        case 1: b = c; break;
        case 2: r = c; break;
        default: g = c; break;
      }
      o[x] = r << 16 | g << 8 | b;
    }
  }
}

}  // namespace

void DecodeHAM6(const uint8_t* indices, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height) {
  DecodeHAM(indices, out, palette, width, height, 4);
}

void DecodeHAM8(const uint8_t* indices, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height) {
  DecodeHAM(indices, out, palette, width, height, 6);
}

// An index can be any byte value, so the palette must have all 256 entries.
void MapPaletteRows(const uint8_t* indices, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height) {
  const int64_t n = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < n; ++i) out[i] = palette[indices[i]];
}

// Grows one pending block byte by byte and writes it out when its kind changes or it reaches 128
// bytes. The row A B B B C becomes 00 A, FE B, 00 C: the third B proves the run, which first
// flushes the literal A, and C ends it.
size_t PackByteRun1(const uint8_t* row, size_t n, uint8_t* out) {
  constexpr size_t kMaxBlock = 128;
  size_t o = 0;
  auto literal = [&](const uint8_t* p, size_t count) {
    out[o++] = static_cast<uint8_t>(count - 1);
    std::memcpy(out + o, p, count);
    o += count;
  };
  auto run = [&](uint8_t v, size_t count) {
    // A run of 3 is written as -2, the byte 0xFE, which UnpackRow turns back into 1 - (-2) = 3.
    out[o++] = static_cast<uint8_t>(-static_cast<int>(count - 1));
    out[o++] = v;
  };
  // The code below takes the first byte as already pending, so an empty row has to leave here.
  if (n == 0) return 0;
  // The pending block is row[start, start + len); runStart is where its trailing equal bytes begin.
  size_t start = 0, len = 1, runStart = 0;
  bool inRun = false;
  for (size_t i = 1; i < n; ++i) {
    const uint8_t c = row[i];
    ++len;
    if (!inRun) {
      // len already counts the new byte, so the 128 bytes before it are written and it opens the
      // next block.
      if (len > kMaxBlock) {
        literal(row + start, len - 1);
        start = i, len = 1, runStart = 0;
        continue;
      }
      if (c == row[start + len - 2]) {
        // Inside a literal, two equal bytes stay literal, since a separate run would cost a new
        // control byte and usually another to resume; the third one makes it a run.
        if (len - runStart >= 3) {
          if (runStart > 0) literal(row + start, runStart);
          inRun = true;
        } else if (runStart == 0) {
          inRun = true;  // two equal bytes at the very start of a block start a run
        }
      } else {
        // The new byte may be the first of a run, so its position within the block is remembered.
        runStart = len - 1;
      }
    } else if (c != row[start + runStart] || len - runStart > kMaxBlock) {
      // The new byte is not part of the run, either because it differs or because it would be the
      // 129th, so the length leaves it out.
      run(row[start + runStart], len - 1 - runStart);
      start = i, len = 1, runStart = 0;
      inRun = false;
    }
  }
  // At least one byte is always pending at this point, because each flush in the loop starts a new
  // block with the current byte.
  if (inRun) run(row[start + runStart], len - runStart);
  else literal(row + start, len);
  return o;
}

// The outputs are set only on success, so a failing call leaves the caller's values untouched.
int DecodeILBM(std::span<const uint8_t> file, int32_t* widthOut, int32_t* heightOut, uint32_t** pixelsOut) {
  size_t pos = 0;
  if (!FindChunk(file, pos, "BMHD")) return kErrUnknownImageFormat;
  // Size field, then width, height, x, y, planes, masking, compression.
  if (file.size() - pos < 4 + 11) return kErrUnknownImageFormat;
  // The chunk's own length field is skipped, not used; the fields are read at fixed offsets behind
  // it.
  const uint8_t* h = file.data() + pos + 4;
  const int32_t width = static_cast<int32_t>(U16BE(h));
  const int32_t height = static_cast<int32_t>(U16BE(h + 2));
  const int planes = h[8], masking = h[9], compression = h[10];
  pos += 4 + 11;
  if (width < 1 || height < 1 || !ValidPlaneCount(planes)) return kErrUnknownImageFormat;
  // A size query ends before the body and colour map are looked at, so it can succeed on a file
  // whose full decoding fails. It also comes before the size limit, so an oversized picture still
  // reports its size.
  if (!pixelsOut) {
    *widthOut = width;
    *heightOut = height;
    return 0;
  }
  if (!PictureSizeAllowed(width, height)) return kErrOutOfMemory;

  bool ehb = false, ham = false;
  // The mode only changes how indices become colours, so deep pictures skip it. When the chunk is
  // missing both flags stay false, and the search for BODY wraps round to find it.
  if (planes < 24 && FindChunk(file, pos, "CAMG") && file.size() - pos >= 8) {
    const uint32_t mode = U32BE(file.data() + pos + 4);
    pos += 8;
    ehb = (mode & 0x80) != 0;
    ham = (mode & 0x800) != 0;
  }

  if (!FindChunk(file, pos, "BODY") || file.size() - pos < 4) return kErrUnknownImageFormat;
  // The stated length is not relied on beyond the end of the file; the smaller of it and the bytes
  // present is used.
  const uint64_t bodySize = std::min<uint64_t>(U32BE(file.data() + pos), file.size() - pos - 4);
  pos += 4;

  // A BODY that could not fill the picture even at ByteRun1's largest expansion (2 bytes for 128) is cut short:
  // refused before the buffers are allocated.
  const int32_t rowBytes = IlbmRowBytes(width);
  const uint64_t storedPlanes = static_cast<uint64_t>(planes) + (masking == 1 ? 1 : 0);
  const uint64_t bodyNeeded = storedPlanes * static_cast<uint64_t>(height) * static_cast<uint64_t>(rowBytes);
  // Any nonzero compression value counts as ByteRun1. A 320 by 200 picture of 5 planes needs 5 *
  // 200 * 40 = 40000 bytes, so a packed body under 625 bytes is refused.
  if (bodyNeeded > (compression ? bodySize * 64 : bodySize)) return kErrUnknownImageFormat;

  const int64_t npix = static_cast<int64_t>(width) * height;
  // The owning pointer frees the buffer on every early return below; only success releases it to
  // the caller.
  qzMemoryPtr<uint32_t> pixels(static_cast<uint32_t*>(AllocMemory(static_cast<size_t>(npix) * 4, false)));
  if (!pixels) return kErrOutOfMemory;
  const size_t planeBytes = static_cast<size_t>(planes) * static_cast<size_t>(height) * static_cast<size_t>(rowBytes);
  qzMemoryPtr<uint8_t> planeBuf(static_cast<uint8_t*>(AllocMemory(planeBytes, true)));
  if (!planeBuf) return kErrOutOfMemory;
  {
    qzMemoryByteSource body(file.subspan(pos, static_cast<size_t>(bodySize)));
    const bool complete = compression ? UnpackByteRun1(body, planeBuf.get(), bodySize, width, height, planes, masking)
                                      : ReadPlanarRows(body, planeBuf.get(), bodySize, width, height, planes, masking);
    if (!complete) return kErrUnknownImageFormat;
  }
  // The colour map search starts behind the body, so pixel data that happens to spell CMAP is not
  // mistaken for it. A map placed before the body is found when the search wraps.
  pos += static_cast<size_t>(bodySize);

  if (planes == 24) {
    uint8_t* out = reinterpret_cast<uint8_t*>(pixels.get());
    PlanarToChunky(planeBuf.get(), width, height, planes, rowBytes, out, static_cast<int64_t>(width) * 4);
    uint32_t* px = pixels.get();
    // The bytes 0, R, G, B read as a little-endian word are 0xBBGGRR00, so the swap puts them in
    // order.
    for (int64_t i = 0; i < npix; ++i) px[i] = __builtin_bswap32(px[i]);  // bytes 0, R, G, B -> 0x00RRGGBB
  } else {
    // PlanarToChunky ORs into this buffer, so it has to start at zero.
    qzMemoryPtr<uint8_t> indices(static_cast<uint8_t*>(AllocMemory(static_cast<size_t>(npix), true)));
    if (!indices) return kErrOutOfMemory;
    PlanarToChunky(planeBuf.get(), width, height, planes, rowBytes, indices.get(), width);
    planeBuf.reset();
    if (!FindChunk(file, pos, "CMAP") || file.size() - pos < 4) return kErrUnknownImageFormat;
    const uint64_t cmapSize = U32BE(file.data() + pos);
    pos += 4;
    // A colour map of more than 256 entries, or one cut short by the end of the file, fills what it can.
    const size_t colours = static_cast<size_t>(std::min<uint64_t>({cmapSize / 3, 256, (file.size() - pos) / 3}));
    // Entries that the file does not supply stay black, so an index beyond the colour map still
    // has a defined colour.
    std::array<uint32_t, 256> palette{};
    for (size_t i = 0; i < colours; ++i) {
      const uint8_t* c = file.data() + pos + 3 * i;
      palette[i] = static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[2];
    }
    // Entries 32 to 63 become half-bright copies of the first 32, replacing whatever the file gave
    // there. The mask removes the bit each component shifts into its neighbour: 0xFF0101 shifts to
    // 0x7F8080 and is masked to 0x7F0000.
    if (ehb)
      for (int i = 0; i < 32; ++i) palette[32 + i] = (palette[i] >> 1) & 0x7F7F7F;
    // With fewer than 6 planes the missing high index bits are zero, so some control values cannot
    // occur; 7 and 8 planes use the HAM8 layout.
    if (ham && planes <= 6) DecodeHAM6(indices.get(), pixels.get(), palette.data(), width, height);
    else if (ham) DecodeHAM8(indices.get(), pixels.get(), palette.data(), width, height);
    else MapPaletteRows(indices.get(), pixels.get(), palette.data(), width, height);
  }
  *widthOut = width;
  *heightOut = height;
  *pixelsOut = pixels.release();
  return 0;
}

int LoadILBM(const char* path, int32_t* width, int32_t* height, uint32_t** pixels) {
  qzFileBytes file;
  if (const int err = ReadWholeFile(path, &file)) return err;
  return DecodeILBM(file.span(), width, height, pixels);
}

int EncodeILBM(qzByteSink& sink, const uint32_t* pixels, int32_t width, int32_t height) {
  // The header stores width and height in 16 bits, so larger values cannot be written.
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return kErrWrongUsage;
  const int32_t rowBytes = IlbmRowBytes(width);
  sink.Write("FORM", 4);
  // This length and the one behind BODY depend on the packed size, so zeros hold their places
  // until they are patched at offsets 4 and 44.
  sink.U32BE(0);
  sink.Write("ILBM", 4);
  sink.Write("BMHD", 4);
  // The 20 bytes run from the width to the second width and height pair; a field added or removed
  // here also moves the patch offset 44 and the constant 40.
  sink.U32BE(20);
  sink.U16BE(static_cast<uint32_t>(width));
  sink.U16BE(static_cast<uint32_t>(height));
  sink.U16BE(0);                         // x
  sink.U16BE(0);                         // y
  const uint8_t bmhd[] = {24, 0, 1, 0};  // planes, masking, compression, pad
  sink.Write(bmhd, 4);
  sink.U16BE(0);  // transparent colour
  sink.Byte(1);   // x aspect
  sink.Byte(1);   // y aspect
  sink.U16BE(static_cast<uint32_t>(width));
  sink.U16BE(static_cast<uint32_t>(height));
  sink.Write("BODY", 4);
  sink.U32BE(0);
  const uint64_t bodyStart = sink.written();

  std::vector<uint8_t> planeRows(static_cast<size_t>(24) * rowBytes);
  std::vector<uint8_t> packed(MaxByteRun1Size(static_cast<size_t>(rowBytes)));
  for (int32_t y = 0; y < height; ++y) {
    // Row padding, such as the second byte of a row 8 pixels wide, is not set by the loop below
    // and goes out as zero.
    std::fill(planeRows.begin(), planeRows.end(), 0);
    const uint32_t* row = pixels + static_cast<int64_t>(y) * width;
    // Eight pixels at a time: planes 0-7 take the red bits 0-7, 8-15 green, 16-23 blue.
    for (int32_t g = 0; g * 8 < width; ++g) {
      uint64_t r = 0, gr = 0, b = 0;
      // The last group may hold fewer than eight pixels; the bits of the absent ones stay zero.
      const int32_t n = std::min(8, width - g * 8);
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = row[g * 8 + i];
        r |= kGather[i][(c >> 16) & 0xFF];
        gr |= kGather[i][(c >> 8) & 0xFF];
        b |= kGather[i][c & 0xFF];
      }
      for (int bit = 0; bit < 8; ++bit) {
        // Byte number bit of each gathered word belongs to that plane. A red value of 5 in the
        // first pixel sets the top bit in planes 0 and 2.
        planeRows[static_cast<size_t>(bit) * rowBytes + g] = static_cast<uint8_t>(r >> (8 * bit));
        planeRows[static_cast<size_t>(8 + bit) * rowBytes + g] = static_cast<uint8_t>(gr >> (8 * bit));
        planeRows[static_cast<size_t>(16 + bit) * rowBytes + g] = static_cast<uint8_t>(b >> (8 * bit));
      }
    }
    // Each plane row is packed separately, so no run crosses a row end, where UnpackRow would cut
    // it.
    for (int p = 0; p < 24; ++p) {
      const size_t n = PackByteRun1(planeRows.data() + static_cast<size_t>(p) * rowBytes, static_cast<size_t>(rowBytes),
                                    packed.data());
      sink.Write(packed.data(), n);
    }
    if (!sink.ok()) return kErrCannotWriteFile;
  }
  const uint64_t bodyLength = sink.written() - bodyStart;
  // The pad byte keeps the chunk even. It counts in the FORM length but not in the BODY length: a
  // body of 101 bytes gives 101 and 101 + 1 + 40 = 142.
  if (bodyLength & 1) sink.Byte(0);
  if (bodyLength + (bodyLength & 1) + 40 > 0xFFFFFFFFull) return kErrWrongUsage;
  sink.PatchU32BE(44, static_cast<uint32_t>(bodyLength));
  sink.PatchU32BE(4, static_cast<uint32_t>(bodyLength + (bodyLength & 1) + 40));
  // Buffered data may fail to reach the file only now, so success depends on the flush.
  return sink.Flush() ? 0 : kErrCannotWriteFile;
}

int SaveILBM(const char* path, const uint32_t* pixels, int32_t width, int32_t height) {
  return WritePictureFile(path, EncodeILBM, pixels, width, height);
}
