// GetAttribute's rows for the event library's objects: an interval or timeout answers its function, its userdata
// and its period; the four sound event names answer the global handler slots.
#include "libs/events/event_attributes.h"

#include <string>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/attributes.h"
#include "libs/events/event_engine.h"

namespace {

// The period is the one the interval was made with: ChangeInterval restarts the timer but keeps the record's.
int TimerAttribute(const qzAttrQuery& q, const void* record, qzAttrValue* out) {
  const auto* t = static_cast<const qzTimerFunction*>(record);
  switch (q.attr) {
    case QZ_ATTR_FUNCTION: *out = qzAttrScriptRef{t->function}; return 0;
    case QZ_ATTR_USERDATA: *out = qzAttrScriptRef{t->userdata}; return 0;
    case QZ_ATTR_DURATION: *out = static_cast<double>(t->milliseconds); return 0;
    default: return kErrUnknownAttribute;
  }
}

// Names that are no display event names: the sound slots, else an unknown tag.
int LookupSoundHandler(const qzAttrQuery& q, const void** record) {
  for (int slot = 0; slot < QZ_SOUND_SLOTS; ++slot) {
    if (EqualNoCase(q.name, kQzSoundSlotNames[slot])) {
      *record = &SoundSlots()[slot];
      return 0;
    }
  }
  SetErrorText(std::string(q.name).c_str());
  return kErrUnknownTag;
}

}  // namespace

void InstallEventAttributeSources() {
  qzAttrSource interval;
  interval.lookup = LookupThroughFinder<qzTimerFunction, FindInterval>;
  interval.get = TimerAttribute;
  InstallAttributeSource(QZ_OBJECT_INTERVAL, interval);
  qzAttrSource timeout;
  timeout.lookup = LookupThroughFinder<qzTimerFunction, FindTimeout>;
  timeout.get = TimerAttribute;
  InstallAttributeSource(QZ_OBJECT_TIMEOUT, timeout);
  qzAttrSource handlers;
  handlers.lookup = LookupSoundHandler;
  InstallAttributeSource(QZ_OBJECT_EVENTHANDLER, handlers);
}
