// The "graphics" library: its command and constants tables and its open routine.
#include "graphics/graphics_library.h"

#include "runtime/road/libraries.h"
#include "runtime/road/option_tags.h"

extern const qzCommand gGraphicsCommands[] = {
#include "graphics/graphics_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gGraphicsConstants[] = {
#include "graphics/graphics_constants.inc"
    {nullptr, nullptr, 0}};

int OpenGraphicsLibrary(qzVmState* L) {
  return RegisterLibraryTables(L, "graphics", gGraphicsCommands, gGraphicsConstants);
}

int32_t CurrentMaskMode = 0;
int32_t CurrentAlphaIntensity = 128;

int SetGraphicsOption(void*, uint32_t tag, uintptr_t value) {
  if (tag == kQzTagMaskMode) CurrentMaskMode = static_cast<int32_t>(value);
  else if (tag == kQzTagAlphaIntensity) CurrentAlphaIntensity = static_cast<int32_t>(value);
  else return 0;
  return 1;
}

int GetGraphicsOption(void*, uint32_t tag, uintptr_t address) {
  auto* out = reinterpret_cast<uint32_t*>(address);
  if (tag == kQzTagMaskMode) *out = static_cast<uint32_t>(CurrentMaskMode);
  else if (tag == kQzTagAlphaIntensity) *out = static_cast<uint32_t>(CurrentAlphaIntensity);
  else return 0;
  return 1;
}
