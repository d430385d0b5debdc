// The text engine beside the libraries a program would otherwise call, on the same DejaVu Sans face and size in the
// same run:
// - the width of "Hello world" at 16 pixels through MeasureStyledText (what TextWidth calls), beside a bare FreeType
//   loop summing FT_Load_Char advances;
// - a 40-character anti-aliased line at 24 pixels rendered into a new bitmap and planes (RenderTextRuns, what
//   TextOut draws with), beside SDL2_ttf's TTF_RenderText_Blended and cairo_show_text on an ARGB32 surface.
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <string_view>
#include <vector>

#include "graphics/placement.h"
#include "support/test_fonts.h"
#include "text/fonts.h"
#include "text/text_engine.h"
#include "text/text_runs.h"

namespace {

// Pairs the engine's text calls with the same work done directly through FreeType, SDL_ttf and
// cairo. Fonts, faces and surfaces are opened before the timed loop and released after it, so the
// loops measure only measuring or drawing. A font or library that cannot be opened skips its
// benchmark with an error. Items are characters, so the rates compare within the 11-character
// width pair and within the 40-character drawing group.
constexpr std::string_view kWord = "Hello world";
constexpr std::string_view kLine = "The quick brown fox jumps over a lazy do";  // 40 characters
const std::string kFontFile = std::string(kTestFontDir) + "/DejaVuSans.ttf";

// Returns null when the face cannot be loaded, which the callers check before using the style.
qzFont* Dejavu(int32_t size) {
  qzFont* f = nullptr;
  return LoadFont("DejaVu Sans", size, &f) == 0 ? f : nullptr;
}

void BM_TextWidth16(benchmark::State& st) {
  qzTextStyle s;
  s.font = Dejavu(16);
  if (!s.font) return st.SkipWithError("font not available");
  // Lives outside the loop so that the last measurement is still there for the width counter,
  // which can be held against the FreeType peer's.
  qzTextMetrics m;
  for (auto _ : st) {
    if (MeasureStyledText(kWord, &m, s)) return st.SkipWithError("measure failed");
    benchmark::DoNotOptimize(m.width);
  }
  st.counters["width"] = m.width;
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kWord.size()));
}
BENCHMARK(BM_TextWidth16);

void BM_Peer_FreeTypeAdvanceSum16(benchmark::State& st) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  // The chain stops at the first failure, so lib may still be null in the branch below.
  // FT_Done_FreeType also frees a face that was opened before the size call failed.
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kFontFile.c_str(), 0, &face) || FT_Set_Pixel_Sizes(face, 0, 16)) {
    if (lib) FT_Done_FreeType(lib);
    return st.SkipWithError("FreeType could not open the face");
  }
  FT_Pos width = 0;
  for (auto _ : st) {
    // Reset per pass, so the counter reports one word's width and not a running total.
    width = 0;
    for (char c : kWord) {
      // The cast keeps a char above 127 from turning into a negative, and so huge, character code.
      // Without FT_LOAD_RENDER the glyph is loaded but not rasterised.
      if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT)) break;
      width += face->glyph->advance.x;
    }
    benchmark::DoNotOptimize(width);
  }
  // Advances are in 26.6 fixed point, 64 units to a pixel, so a sum of 640 becomes 10.
  st.counters["width"] = static_cast<double>(width >> 6);
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kWord.size()));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_Peer_FreeTypeAdvanceSum16);

void BM_AntialiasedTextOut24(benchmark::State& st) {
  qzTextStyle s;
  s.font = Dejavu(24);
  if (!s.font) return st.SkipWithError("font not available");
  s.flags = QZ_TEXT_NORMAL | QZ_TEXT_ANTIALIAS;
  s.colour = 0xFFFFFF;
  std::vector<qzTextRun> runs(1);
  runs[0].text = kLine;
  runs[0].style = s;
  // Fills the run's metrics once, ahead of the loop, so measuring is not part of the rendering
  // time.
  if (MeasureStyledText(runs[0].text, &runs[0].metrics, s)) return st.SkipWithError("measure failed");
  for (auto _ : st) {
    // Every pass renders from a new copy of the measured run and into a new result, so nothing
    // from one pass reaches the next; the copy's cost is counted too.
    std::vector<qzTextRun> copy = runs;
    qzTextRenderResult r;
    if (RenderTextRuns(0, 0, true, QZ_POS_LEFT, false, copy, &r)) return st.SkipWithError("render failed");
    benchmark::DoNotOptimize(r.bitmap.get());
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_AntialiasedTextOut24)->Unit(benchmark::kMicrosecond);

void BM_Peer_SdlTtfRenderBlended24(benchmark::State& st) {
  if (TTF_Init() != 0) return st.SkipWithError("TTF_Init failed");
  TTF_Font* font = TTF_OpenFont(kFontFile.c_str(), 24);
  if (!font) {
    TTF_Quit();
    return st.SkipWithError("TTF_OpenFont failed");
  }
  // string_view has no guaranteed terminator, and the C call needs one; copying here keeps that
  // out of the timing.
  const std::string line(kLine);
  for (auto _ : st) {
    SDL_Surface* surface = TTF_RenderText_Blended(font, line.c_str(), SDL_Color{255, 255, 255, 255});
    benchmark::DoNotOptimize(surface);
    // The render call returns a new surface that the caller owns, so it is freed in each pass and
    // the time covers allocation and release.
    SDL_FreeSurface(surface);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kLine.size()));
  TTF_CloseFont(font);
  TTF_Quit();
}
BENCHMARK(BM_Peer_SdlTtfRenderBlended24)->Unit(benchmark::kMicrosecond);

// cairo draws into a surface made beforehand, as a caller drawing into its own picture would.
void BM_Peer_CairoShowText24(benchmark::State& st) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kFontFile.c_str(), 0, &face)) {
    if (lib) FT_Done_FreeType(lib);
    return st.SkipWithError("FreeType could not open the face");
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 40);
  cairo_t* cr = cairo_create(surface);
  cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
  cairo_set_font_face(cr, cf);
  // Sets the size through cairo, which is why the face is opened above without FT_Set_Pixel_Sizes.
  cairo_set_font_size(cr, 24);
  cairo_set_source_rgb(cr, 1, 1, 1);
  const std::string line(kLine);
  for (auto _ : st) {
    // cairo_show_text moves the current point to the end of the text, so without this the next
    // pass would start where the last one stopped. The y of 28 is the baseline within the 40-pixel
    // surface.
    cairo_move_to(cr, 0, 28);
    cairo_show_text(cr, line.c_str());
    // Completes any pending drawing before the pixels are accessed directly.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(kLine.size()));
  // The cairo objects are released before the FreeType face, because cairo's font face refers to
  // that face without owning it.
  cairo_destroy(cr);
  cairo_font_face_destroy(cf);
  cairo_surface_destroy(surface);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_Peer_CairoShowText24)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
