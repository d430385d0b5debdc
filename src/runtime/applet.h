// The applet container: the reader that fills qzAppletInfo from a plain ("QZA") or compressed ("QZZ") applet, the
// records of the objects and displays it declares, and the loading of its script chunk into the VM.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/config.h"

struct qzVmState;

inline constexpr int kQzMaxRegions = 64;
inline constexpr int kQzTitleSize = 256;
inline constexpr int kQzSourcePathSize = 1024;

// Declared object types.
enum qzPreloadType : uint32_t {
  kQzPreloadBGPic = 0, kQzPreloadBrush = 1, kQzPreloadAnim = 2, kQzPreloadMusic = 3, kQzPreloadSample = 4,
  kQzPreloadButton = 5, kQzPreloadKeyDown = 6, kQzPreloadSprite = 7, kQzPreloadFile = 8, kQzPreloadFont = 9,
  kQzPreloadDisplay = 10,
};

struct qzRegion {
  int32_t type;  // 14 = box
  int32_t x, y, width, height;
};

// Brushes, anims and sprites.
struct qzPictureRecord {
  int32_t width, height, x, y, frames, framesPerRow, globalAlpha, cache, cacheAlpha, cachedLoad, fromDisk;
};

// The arguments of CreateButton after the id (signed).
struct qzButtonRecord {
  int32_t x1, y1, x2, y2;
};

struct qzDisplayDesc {
  char title[kQzTitleSize];
  uint32_t flags;
  uint32_t flagMask;  // the flags that the applet itself decided
  uint32_t bgpic;
  int32_t x, y, width, height;
  uint32_t color;
  int32_t scaleWidth, scaleHeight;
  qzRegion dragRegions[kQzMaxRegions];
  qzRegion sizeRegions[kQzMaxRegions];
  uint32_t dragRegionCount, sizeRegionCount;
};

// Display flags of the CreateDisplay options.
inline constexpr uint32_t kQzDisplayBorderless = 0x1, kQzDisplaySizeable = 0x2, kQzDisplayFixed = 0x4,
                          kQzDisplayNoModeSwitch = 0x8, kQzDisplayHidePointer = 0x10, kQzDisplayNoHide = 0x20,
                          kQzDisplayAutoScale = 0x40, kQzDisplaySmoothScale = 0x80, kQzDisplayLayerScale = 0x100,
                          kQzDisplayUseBGPic = 0x200, kQzDisplayActive = 0x400, kQzDisplayHidden = 0x800,
                          kQzDisplayLayers = 0x1000, kQzDisplayUseQuartz = 0x2000, kQzDisplayNoClose = 0x4000;

struct qzPreloadObject {
  qzPreloadObject* next;
  uint32_t type;
  uint32_t id;
  char* name;  // AllocMemory text, or null
  uint32_t nameOffset, nameLength;
  uint32_t dataOffset, dataSize;  // size 0: the name is an outside file
  int32_t transparency;           // -1 none; a font's size
  uint32_t loadAlpha;
  int32_t sourceLine;
  void* record;  // qzPictureRecord, qzButtonRecord or qzDisplayDesc (AllocMemory), or null
  char sourcePath[kQzSourcePathSize];
};

// Reads the applet named by config->appletPath (from the global applet offset on) into `applet`. 0 or an error code
// (kErrFileDoesNotExist, kErrCannotReadFile, kErrNotAnApplet, kErrAppletNeedsNewerVersion, kErrUnknownSectionInApplet,
// kErrUnexpectedEndOfFile, kErrOutOfMemory, the inflate codes). What was read before an error stays in `applet` for
// shutdown to free. Sets the registry's "script" to ":none:" and its "labels" table. Makes the applet's folder the
// current directory. VM allocation may raise: call it inside a guarded call.
int ReadApplet(qzVmState* L, qzCmdLineConfig* config, qzAppletInfo* applet);

// Loads the applet's chunk into the VM (main function on the stack top): 0 or the loader's code.
int LoadScriptChunk(qzVmState* L, qzCmdLineConfig* config, qzAppletInfo* applet);

// Declares display 1 (title "Corvalune" unless one is given): 0 or kErrOutOfMemory. *added (may be null) receives it.
int AddDefaultDisplay(qzAppletInfo* applet, const char* title, qzPreloadObject** added = nullptr);

// Frees the preload list with its names and records.
void FreePreloadList(qzAppletInfo* applet);

// The section reader over bytes in memory (the fuzz target's entry): reads the sections of a plain applet that
// starts at bytes[0] with its magic. `path` stands for the container of linked files. Same results as ReadApplet.
int ReadAppletSections(qzVmState* L, std::span<const unsigned char> bytes, const char* path, qzAppletInfo* applet);
