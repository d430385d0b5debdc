/*
 * Puts an applet record's display settings into their unset state, frees the heap lists that hang
 * from the two start-up records, leaving null heads so that a repeated call walks no list, and
 * makes text copies that the caller owns.
 */
#include "runtime/reader/config.h"

#include <cstring>
#include <string_view>

#include "base/memory.h"

void SetAppletDisplayDefaults(qzAppletInfo* applet) {
  applet->screenWidth = -1;
  applet->screenHeight = -1;
  applet->screenDepth = -1;
  applet->scaleWidth = 0;
  applet->scaleHeight = 0;
  applet->displayFlags = 0;
  applet->hideTitleBar = -1;
  applet->displayMode = 0;
  // Must come first: it zeroes the whole backdrop, file name included, and the lines after it then
  // put in the non-zero defaults.
  std::memset(&applet->backfill, 0, sizeof applet->backfill);
  applet->backfill.kind = 0;
  applet->backfill.color = 0xFFFFFFFFu;
  applet->backfill.endColor = 0xFFFFFFFFu;
  applet->backfill.x = kQzCenterPosition;
  applet->backfill.y = kQzCenterPosition;
  applet->backfill.transparency = -1;
}

void FreeScriptArguments(qzCmdLineConfig* config) {
  qzScriptArgument* arg = config->scriptArguments;
  while (arg != nullptr) {
    // Read before the node is freed, because the link lies inside it.
    qzScriptArgument* next = arg->next;
    FreeMemory(arg->name);
    FreeMemory(arg->value);
    FreeMemory(arg);
    arg = next;
  }
  config->scriptArguments = nullptr;
}

void FreeAppletLists(qzAppletInfo* applet) {
  FreeMemory(applet->scriptChunk);
  applet->scriptChunk = nullptr;
  applet->chunkSize = 0;
  for (qzLinkedFile* f = applet->linkedFiles; f != nullptr;) {
    qzLinkedFile* next = f->next;
    FreeMemory(f);
    f = next;
  }
  applet->linkedFiles = nullptr;
  for (qzIncludeLine* l = applet->includeLines; l != nullptr;) {
    qzIncludeLine* next = l->next;
    FreeMemory(l);
    l = next;
  }
  applet->includeLines = nullptr;
}

char* DuplicateText(const char* text, std::size_t length) {
  return AllocText(std::string_view(text, length)).release();
}
