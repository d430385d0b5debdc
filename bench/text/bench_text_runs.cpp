// RenderTextRuns of a 40-character line with a shadow and an edge of 8, in the built-in font and anti-aliased in a
// 24-pixel system font, beside the literal stamping of the same runs ((2e + 1)^2 blits per run) in the same run.
// Anti-aliased edges of 2, 8 and 64: the edge of 64 shows the separable form's cost where the literal one takes
// seconds.
#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "graphics/placement.h"
#include "text/fonts.h"
#include "text/text_runs.h"

namespace {

constexpr std::string_view kLine = "The quick brown fox jumps over a lazy dog";  // 41 with the blank: cut to 40

qzFont* SystemFont() {
  static qzFont* font = [] {
    qzFont* f = nullptr;
    return LoadFont("DejaVu Sans", 24, &f) == 0 ? f : nullptr;
  }();
  return font;
}

void RenderLine(benchmark::State& state, qzFont* font, bool antialias, int32_t edge, qzStampForm form) {
  if (!font) {
    state.SkipWithError("font not available");
    return;
  }
  qzTextStyle s;
  s.font = font;
  s.flags = QZ_TEXT_SHADOW | QZ_TEXT_EDGE | (antialias ? QZ_TEXT_ANTIALIAS : 0);
  s.edgeSize = edge;
  s.shadowSize = 4;
  s.colour = 0xFFFFFF;
  s.edgeColour = 0x2040FF;
  s.shadowColour = 0x000000;
  std::vector<qzTextRun> runs(1);
  runs[0].text = kLine.substr(0, 40);
  runs[0].style = s;
  if (MeasureStyledText(runs[0].text, &runs[0].metrics, s) != 0) {
    state.SkipWithError("measure failed");
    return;
  }
  for (auto _ : state) {
    std::vector<qzTextRun> copy = runs;
    qzTextRenderResult r;
    benchmark::DoNotOptimize(RenderTextRunsWith(form, 0, 0, antialias, QZ_POS_LEFT, false, copy, &r));
    benchmark::DoNotOptimize(r.bitmap.get());
  }
  state.SetItemsProcessed(state.iterations() * 40);
}

qzFont* BuiltIn() {
  OpenBuiltInFont();
  return GetBuiltInFont();
}

void BM_BuiltInEdge8Separable(benchmark::State& s) { RenderLine(s, BuiltIn(), false, 8, qzStampForm::Separable); }
void BM_BuiltInEdge8Literal(benchmark::State& s) { RenderLine(s, BuiltIn(), false, 8, qzStampForm::Literal); }
void BM_AntialiasedEdge2Separable(benchmark::State& s) { RenderLine(s, SystemFont(), true, 2, qzStampForm::Separable); }
void BM_AntialiasedEdge8Separable(benchmark::State& s) { RenderLine(s, SystemFont(), true, 8, qzStampForm::Separable); }
void BM_AntialiasedEdge8Literal(benchmark::State& s) { RenderLine(s, SystemFont(), true, 8, qzStampForm::Literal); }
void BM_AntialiasedEdge64Separable(benchmark::State& s) {
  RenderLine(s, SystemFont(), true, 64, qzStampForm::Separable);
}

}  // namespace

BENCHMARK(BM_BuiltInEdge8Separable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuiltInEdge8Literal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AntialiasedEdge2Separable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AntialiasedEdge8Separable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AntialiasedEdge8Literal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AntialiasedEdge64Separable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
