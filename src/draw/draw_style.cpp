/*
 * Holds the process-wide draw style and the six point buffers that shape rendering borrows as
 * spans. OpenDrawBuffers has to succeed before rendering, and FreeDrawBuffers leaves spans handed
 * out earlier dangling.
 */
#include "draw/draw_style.h"

#include <algorithm>

#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/polygon_mask.h"
#include "graphics/transform.h"

namespace {

qzDrawStyle gDrawStyle = DefaultDrawStyle();

struct DrawBuffers {
  qzMemoryPtr<qzPoint> ints[3];
  qzMemoryPtr<qzPointD> doubles[3];
};
DrawBuffers gBuffers;

}  // namespace

qzDrawStyle DefaultDrawStyle() {
  qzDrawStyle s{};
  s.fillStyle = QZ_FILLNONE;
  s.formStyle = QZ_FORM_NORMAL;
  s.gradientType = 2;
  s.gradientStart = 0x0000FF;
  s.gradientEnd = 0x000000;
  s.edgeSize = 2;
  s.edgeColor = 0x000093DD;
  s.shadowSize = 4;
  s.shadowDirection = QZ_SHDW_SOUTHEAST;
  s.shadowColor = 0;
  s.thickness = 1;
  return s;
}

// Changes the style in place; a null pointer is ignored.
void ClampDrawStyle(qzDrawStyle* s) {
  if (!s) return;
  if (s->thickness < 1) s->thickness = 1;
  s->edgeSize = std::clamp(s->edgeSize, 1, 64);
  s->shadowSize = std::clamp(s->shadowSize, 1, 64);
  if (s->shadowDirection > 7) s->shadowDirection = QZ_SHDW_SOUTHEAST;
  // The cast turns negative values into huge ones, so one comparison catches both ends of the
  // range.
  if (static_cast<uint32_t>(s->fillStyle) > 3) s->fillStyle = QZ_FILLNONE;
}

qzDrawStyle* GetDrawStyle() { return &gDrawStyle; }

std::span<qzPointD> DrawDoubleBuffer(int i) {
  if (i < 0 || i > 2 || !gBuffers.doubles[i]) return {};
  return {gBuffers.doubles[i].get(), static_cast<size_t>(kDrawPointCapacity)};
}

std::span<qzPoint> DrawIntBuffer(int i) {
  if (i < 0 || i > 2 || !gBuffers.ints[i]) return {};
  return {gBuffers.ints[i].get(), static_cast<size_t>(kDrawPointCapacity)};
}

// May be called again: existing buffers are kept and only missing ones allocated, but the style is
// reset each time. After a failure a second call goes on with what is still missing.
int OpenDrawBuffers() {
  gDrawStyle = DefaultDrawStyle();
  for (auto& b : gBuffers.ints) {
    if (!b) b = AllocArray<qzPoint>(kDrawPointCapacity, true);
    if (!b) return kErrOutOfMemory;
  }
  for (auto& b : gBuffers.doubles) {
    if (!b) b = AllocArray<qzPointD>(kDrawPointCapacity, true);
    if (!b) return kErrOutOfMemory;
  }
  FillSineCosineTables();
  return 0;
}

int FreeDrawBuffers() {
  for (auto& b : gBuffers.ints) b.reset();
  for (auto& b : gBuffers.doubles) b.reset();
  return 0;
}
