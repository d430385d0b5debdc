// Label events: rectangles and keys that make the script run the code at a label named after them.
#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "graphics/display.h"
#include "libs/events/event_state.h"

qzLabelEvent* LabelEvents() { return gEvents.labels; }

namespace {

void Append(qzLabelEvent* e) {
  // The tail is a pointer to a link, so an empty list needs no special case. Appending keeps the
  // records in creation order.
  qzLabelEvent** tail = &gEvents.labels;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
}

qzLabelEvent* First(int32_t kind, int32_t id) {
  // Ids may repeat, and the oldest record wins. After its removal, the next one with the same kind
  // and id is found instead.
  for (qzLabelEvent* e = gEvents.labels; e; e = e->next)
    if (e->kind == kind && e->id == id) return e;
  return nullptr;
}

// Unlinks and frees one record; the over record and the close-handled flag follow it.
void FreeLabelEvent(qzLabelEvent* e) {
  for (qzLabelEvent** p = &gEvents.labels; *p; p = &(*p)->next) {
    if (*p == e) {
      *p = e->next;
      break;
    }
  }
  // EvWhileMouseOn reads the over record on every pass, so it must not keep pointing at freed
  // memory.
  if (gEvents.globals.over == e) gEvents.globals.over = nullptr;
  if (e->kind == QZ_LABEL_CLOSEWINDOW)
    if (qzDisplay* d = CurrentDisplay()) d->closeHandled = 0;
  FreeMemory(e->key);
  FreeMemory(e);
}

constexpr int32_t kButtonKinds[] = {QZ_LABEL_ONBUTTONOVER, QZ_LABEL_ONBUTTONCLICK, QZ_LABEL_ONBUTTONRIGHTCLICK};

}  // namespace

void CreateLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // One button is three records with the same id and rectangle, one for each kind, so hovering,
  // clicking and right-clicking can be enabled separately.
  for (int32_t kind : kButtonKinds) {
    auto e = AllocRecord<qzLabelEvent>();
    if (!e) continue;  // left out silently
    e->kind = kind;
    e->id = id;
    e->x1 = x1;
    e->y1 = y1;
    e->x2 = x2;
    e->y2 = y2;
    e->enabled = 1;
    Append(e.release());
  }
}

void ModifyLabelButton(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  for (int32_t kind : kButtonKinds) {
    // An unknown id changes nothing and reports no error.
    if (qzLabelEvent* e = First(kind, id)) {
      e->x1 = x1;
      e->y1 = y1;
      e->x2 = x2;
      e->y2 = y2;
    }
  }
}

void RemoveLabelButton(int32_t id) {
  for (int32_t kind : kButtonKinds)
    if (qzLabelEvent* e = First(kind, id)) FreeLabelEvent(e);
}

int CreateLabelKey(int32_t id, const char* key) {
  auto e = AllocRecord<qzLabelEvent>();
  if (!e) return kErrOutOfMemory;
  e->key = AllocText(key).release();
  // Until Append, e still owns the record, so this early return frees it.
  if (!e->key) return kErrOutOfMemory;
  e->kind = QZ_LABEL_ONKEYDOWN;
  e->id = id;
  e->enabled = 1;
  Append(e.release());
  return 0;
}

int ModifyLabelKey(int32_t id, const char* key) {
  qzLabelEvent* e = First(QZ_LABEL_ONKEYDOWN, id);
  // An unknown id counts as success, as it does for label buttons.
  if (!e) return 0;
  FreeMemory(e->key);
  e->x1 = e->y1 = e->x2 = e->y2 = 0;
  e->key = AllocText(key).release();
  return e->key ? 0 : kErrOutOfMemory;
}

void RemoveLabelKey(int32_t id) {
  if (qzLabelEvent* e = First(QZ_LABEL_ONKEYDOWN, id)) FreeLabelEvent(e);
}

void SetLabelEventEnabled(int32_t kind, int32_t id, bool enabled) {
  qzEventGlobals& g = gEvents.globals;
  const int32_t on = enabled ? 1 : 0;
  switch (kind) {
    case QZ_LABEL_CLOSEWINDOW:
      if (qzDisplay* d = CurrentDisplay()) d->closeHandled = on;
      break;
    case QZ_LABEL_CLICKALL: g.clickAll = on; break;
    case QZ_LABEL_RIGHTCLICKALL: g.rightClickAll = on; break;
    case QZ_LABEL_OVERALL: g.overAll = on; break;
    case QZ_LABEL_KEYDOWNALL: g.keyDownAll = on; break;
    default: break;
  }
  // This also runs after the global switches above, so a record of the same kind and id follows
  // the flag.
  if (qzLabelEvent* e = First(kind, id)) e->enabled = on;
}

// Each call unlinks the head, so the loop ends with an empty list, and the over record is cleared
// along the way.
void ClearLabelEvents() {
  while (gEvents.labels) FreeLabelEvent(gEvents.labels);
}
