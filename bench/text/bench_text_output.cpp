// Print of 1,000 lines in the built-in font on a 640 x 1024 null-backend display without layers, through the fast
// path and through the general path (layout, runs, an image, SAFEBLT) in the same run, beside the physical floor:
// memcpy of the glyph cells' pixels (8 x 8 words a character) into a picture of the same size. Lines are short (15
// characters) or long (80 characters).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/display.h"
#include "graphics/placement.h"
#include "platform/platform.h"
#include "platform/window_system.h"
#include "text/fonts.h"
#include "text/text_engine.h"
#include "text/text_style.h"

namespace {

constexpr int32_t kWidth = 640, kHeight = 1024, kLines = 1000;
// 80 characters fill a 640-pixel row exactly, which Print wraps: the long lines get a wider display so they stay
// within one row and on the fast path.
constexpr int32_t kWideWidth = 720;

class OpenDisplay {
 public:
  explicit OpenDisplay(int32_t width) {
    qz::UseFakeBackends();
    OpenBuiltInFont();
    ResetTextStyle();
    qzDisplaySettings s;
    InitDisplaySettings(&s);
    s.width = width;
    s.height = kHeight;
    qzObjectId id{1, 0};
    if (CreateDisplayCore(&id, s, {}, &display_) == 0 && OpenDisplayWindow(display_, 1) == 0)
      MakeDisplayCurrent(display_);
  }
  ~OpenDisplay() {
    CloseDisplayLibrary();
    CloseTextLibrary();
    qzosCleanup();
  }
  bool ok() const { return display_ && CurrentDisplay() == display_; }
  qzDisplay* display() const { return display_; }

 private:
  qzDisplay* display_ = nullptr;
};

// Short lines "Line N of text", or the same padded with letters to `width` characters.
std::vector<std::string> Lines(size_t width = 0) {
  std::vector<std::string> lines;
  char buf[32];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(buf, sizeof buf, "Line %d of text", i);
    std::string l = buf;
    for (size_t k = 0; l.size() < width; ++k) l += static_cast<char>(k % 27 == 26 ? ' ' : 'a' + k % 27);
    lines.push_back(l + "\n");
  }
  return lines;
}

int64_t Characters(const std::vector<std::string>& lines) {
  int64_t n = 0;
  for (const std::string& l : lines) n += static_cast<int64_t>(l.size()) - 1;
  return n;
}

void PrintLines(benchmark::State& st, bool general, size_t width) {
  OpenDisplay d(width ? kWideWidth : kWidth);
  if (!d.ok()) return st.SkipWithError("no display");
  const std::vector<std::string> lines = Lines(width);
  qzLayerTransform identity{};
  ResetTransform(&identity);
  qzDisplay* display = d.display();
  for (auto _ : st) {
    display->cursorX = display->cursorY = 0;
    for (const std::string& line : lines) {
      if (display->cursorY >= kHeight) display->cursorY = 0;
      qzTextContent c;
      c.style = CurrentTextStyle();
      c.text = line;
      c.givenX = QZ_POS_CENTER;
      c.cursorX = display->cursorX;
      c.cursorY = display->cursorY;
      c.leftMargin = display->marginLeft;
      c.rightMargin = display->marginRight;
      if (general) c.lineBreaks = std::vector<int32_t>{};  // breaks nowhere, and rules the fast path out
      if (RenderFormattedText(nullptr, nullptr, nullptr, &c, QZ_TEXT_PRINT, false, identity, nullptr, 0, nullptr))
        return st.SkipWithError("print failed");
    }
  }
  st.SetItemsProcessed(st.iterations() * Characters(lines));
}

void BM_PrintFastPath(benchmark::State& st) { PrintLines(st, false, 0); }
BENCHMARK(BM_PrintFastPath)->Unit(benchmark::kMillisecond);

void BM_PrintGeneralPath(benchmark::State& st) { PrintLines(st, true, 0); }
BENCHMARK(BM_PrintGeneralPath)->Unit(benchmark::kMillisecond);

void BM_PrintFastPath80(benchmark::State& st) { PrintLines(st, false, 80); }
BENCHMARK(BM_PrintFastPath80)->Unit(benchmark::kMillisecond);

// The floor: every character's 8 x 8 cell of 32-bit pixels copied row by row into the picture.
void MemcpyGlyphCells(benchmark::State& st, size_t width) {
  const std::vector<std::string> lines = Lines(width);
  const int32_t pictureWidth = width ? kWideWidth : kWidth;
  std::vector<uint32_t> cells(192 * 64, 0x00FFFFFF), picture(static_cast<size_t>(pictureWidth) * kHeight);
  for (auto _ : st) {
    int32_t y = 0;
    for (const std::string& line : lines) {
      if (y + 8 > kHeight) y = 0;
      int32_t x = 0;
      for (size_t i = 0; i + 1 < line.size() && x + 8 <= pictureWidth; ++i, x += 8) {
        const uint32_t* cell = &cells[static_cast<size_t>((static_cast<unsigned char>(line[i]) % 192) * 64)];
        for (int r = 0; r < 8; ++r)
          std::memcpy(&picture[static_cast<size_t>((y + r) * pictureWidth + x)], cell + r * 8, 8 * sizeof(uint32_t));
      }
      y += 8;
    }
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * Characters(lines));
}
void BM_Peer_MemcpyGlyphCells(benchmark::State& st) { MemcpyGlyphCells(st, 0); }
BENCHMARK(BM_Peer_MemcpyGlyphCells)->Unit(benchmark::kMillisecond);

void BM_Peer_MemcpyGlyphCells80(benchmark::State& st) { MemcpyGlyphCells(st, 80); }
BENCHMARK(BM_Peer_MemcpyGlyphCells80)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
