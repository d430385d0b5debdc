// Runtime option tags and the two handler lists.
#include "runtime/road/option_tags.h"

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"

namespace {

// The three defaults are repeated in FreeOptionHandlers and must be changed in both places.
uint32_t gEventTimeout = 1500;
uint32_t gQuiet = 0;
uint32_t gPreloading = 0;

qzOptionHandler* gSetters = nullptr;
qzOptionHandler* gGetters = nullptr;

// Walks to the last null link and stores the node there, so handlers are asked in the order they
// were added. An empty list needs no special case, since the first link is the list head itself.
int Append(qzOptionHandler** list, qzOptionHandlerFn handler) {
  auto node = AllocRecord<qzOptionHandler>();
  if (!node) return kErrOutOfMemory;
  node->handler = handler;
  while (*list != nullptr) list = &(*list)->next;
  *list = node.release();
  return 0;
}

void FreeList(qzOptionHandler** list) {
  while (*list != nullptr) {
    // Read before the node is freed, as the link lies inside it.
    qzOptionHandler* next = (*list)->next;
    FreeMemory(*list);
    *list = next;
  }
}

// Stops at the first handler that returns exactly 1; later handlers don't see the tag.
bool Offer(const qzOptionHandler* list, void* context, uint32_t tag, uintptr_t value) {
  for (; list != nullptr; list = list->next)
    if (list->handler(context, tag, value) == 1) return true;
  return false;
}

uint32_t AsFlag(uintptr_t v) { return static_cast<uint32_t>(v); }

}  // namespace

int SetRuntimeOptions(void* context, std::initializer_list<qzTagItem> tags) {
  int taken = 0;
  for (const qzTagItem& item : tags) {
    // Tag 0 ends the list early, and items after it are ignored.
    if (item.tag == 0) break;
    switch (item.tag) {
      case kQzTagEventTimeout: gEventTimeout = AsFlag(item.value); break;
      case kQzTagQuiet: gQuiet = AsFlag(item.value); break;
      case kQzTagPreloading: gPreloading = AsFlag(item.value); break;
      case kQzTagCallbackNesting:
        if (item.value != 0) ++gErrorState.callbackNesting;
        else --gErrorState.callbackNesting;
        break;
      case kQzTagExitOnError: gErrorState.exitOnError = static_cast<int32_t>(item.value); break;
      case kQzTagLineMapping: gErrorState.lineMapping = static_cast<int32_t>(item.value); break;
      default:
        // This continue belongs to the for loop, so a tag that nobody takes skips the count below.
        if (!Offer(gSetters, context, item.tag, item.value)) continue;
    }
    ++taken;
  }
  return taken;
}

int GetRuntimeOptions(void* context, std::initializer_list<qzTagItem> tags) {
  int answered = 0;
  for (const qzTagItem& item : tags) {
    if (item.tag == 0) break;
    // Dereferenced just for the tags handled here. Other getters receive the raw address, because
    // their answer may be a qzAttributeQuery instead of a uint32_t.
    auto* out = reinterpret_cast<uint32_t*>(item.value);
    switch (item.tag) {
      case kQzTagEventTimeout: *out = gEventTimeout; break;
      case kQzTagQuiet: *out = gQuiet; break;
      case kQzTagPreloading: *out = gPreloading; break;
      case kQzTagCallbackNesting: *out = static_cast<uint32_t>(gErrorState.callbackNesting); break;
      default:
        if (!Offer(gGetters, context, item.tag, item.value)) continue;
    }
    ++answered;
  }
  return answered;
}

int AddSetOptionHandler(qzOptionHandlerFn handler) { return Append(&gSetters, handler); }
int AddGetOptionHandler(qzOptionHandlerFn handler) { return Append(&gGetters, handler); }

void FreeOptionHandlers() {
  // Both heads are null afterwards, so handlers can be registered again.
  FreeList(&gSetters);
  FreeList(&gGetters);
  gEventTimeout = 1500;
  gQuiet = 0;
  gPreloading = 0;
}
