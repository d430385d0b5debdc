// Runtime option tags: numbered settings that any part of the system sets or reads by tag without knowing which
// part holds them. The runtime holds a few itself; the graphics and sound libraries register a setter and a getter
// for theirs at start-up. The same getters answer attribute queries about samples and musics.
#pragma once

#include <cstdint>
#include <initializer_list>

inline constexpr uint32_t kQzTagEventTimeout = 1;  // ms; queued raw events older than this are dropped
inline constexpr uint32_t kQzTagQuiet = 2;         // no progress lines
inline constexpr uint32_t kQzTagNoSound = 3;
inline constexpr uint32_t kQzTagMasterVolume = 4;
inline constexpr uint32_t kQzTagMaskMode = 5;
inline constexpr uint32_t kQzTagPreloading = 6;  // 1 while start-up preloads the applet's declared objects
inline constexpr uint32_t kQzTagAlphaIntensity = 7;
inline constexpr uint32_t kQzTagCallbackNesting = 11;  // set 1 = one more, set 0 = one less
inline constexpr uint32_t kQzTagExitOnError = 12;      // set only
inline constexpr uint32_t kQzTagSampleLoopEvents = 13;
inline constexpr uint32_t kQzTagSampleEndEvents = 14;
inline constexpr uint32_t kQzTagMusicEndEvents = 19;
inline constexpr uint32_t kQzTagLineMapping = 23;  // set only

// One tag with its value; for reading, the value is the address of the answer (a uint32_t, or the attribute query
// record {int32 number; pointer-sized handle} for the sound getter's tags).
struct qzTagItem {
  uint32_t tag;
  uintptr_t value;
};

// The attribute query record of the sound getter's tags (8 to 22).
struct qzAttributeQuery {
  int32_t number;    // in: object number; out: the answer
  uintptr_t handle;  // in: object handle; out (tags 17, 18): the second answer
};

// A handler takes (context, tag, value or address) and returns 1 when the tag is its own.
using qzOptionHandlerFn = int (*)(void* context, uint32_t tag, uintptr_t value);

struct qzOptionHandler {
  qzOptionHandler* next;
  qzOptionHandlerFn handler;
};

// The number of tags taken.
int SetRuntimeOptions(void* context, std::initializer_list<qzTagItem> tags);
// The number of tags answered; the answer goes to the address of each item.
int GetRuntimeOptions(void* context, std::initializer_list<qzTagItem> tags);

// One tag at a time.
inline int SetRuntimeOption(uint32_t tag, uintptr_t value) { return SetRuntimeOptions(nullptr, {{tag, value}}); }
inline int GetRuntimeOption(uint32_t tag, uint32_t* answer) {
  return GetRuntimeOptions(nullptr, {{tag, reinterpret_cast<uintptr_t>(answer)}});
}

// Appends to the setter or getter list: 0, or kErrOutOfMemory.
int AddSetOptionHandler(qzOptionHandlerFn handler);
int AddGetOptionHandler(qzOptionHandlerFn handler);
// Frees both lists and puts the runtime's own tags back to their defaults.
void FreeOptionHandlers();
