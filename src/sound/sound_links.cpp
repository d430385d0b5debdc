// The sound library's links to GetAttribute (the number of samples; the rest of a sample's answers come through the
// option getter) and to the event dispatcher (sample and music events taken from the engine's list).
#include "sound/sound_links.h"

#include <algorithm>

#include "graphics/attributes.h"
#include "libs/events/event_engine.h"
#include "sound/audio_engine.h"
#include "sound/sound_library.h"

namespace {

int32_t ToMessageNumber(uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)); }

bool PopForDispatcher(qzAudioEvent* out) {
  int32_t type = 0;
  qzObjectId id;
  uint32_t time = 0, passes = 0;
  if (!PopAudioEvent(&type, &id, &time, &passes)) return false;
  *out = {type, id, ToMessageNumber(time), ToMessageNumber(passes)};
  return true;
}

}  // namespace

void InstallSoundLinks() {
  qzAttrSource samples;
  samples.count = CountSamples;
  InstallAttributeSource(QZ_OBJECT_SAMPLE, samples);
  SetAudioEventSource(PopForDispatcher);
}
