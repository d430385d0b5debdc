// The applet container: the reader that fills qzAppletInfo from a plain ("QZA") or compressed ("QZZ") applet, the
// records of the objects and displays it declares, and the loading of its script chunk into the VM.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/records.h"
#include "runtime/reader/applet_inflate.h"
#include "runtime/reader/config.h"

struct qzVmState;

inline constexpr int kQzMaxRegions = 64;
inline constexpr int kQzTitleSize = 256;
inline constexpr int kQzSourcePathSize = 1024;

// File offset at which the applet starts in config->appletPath: 0 for an applet in a file of its own. Start-up sets
// it for an applet appended to the executable; the reader returns it to 0 when it reads the inflated copy of a
// compressed applet instead; linked files count from it.
extern uint32_t gAppletOffset;

// The sections of a plain applet: one tag byte each, then the payload the name describes.
enum qzAppletSection : uint8_t {
  kQzSectionSkipped = 0,            // I32 n, then n bytes the reader passes over
  kQzSectionScriptChunk = 1,        // U32 size, then the compiled chunk; the last section read
  kQzSectionObjects = 2,            // U32 count, then the records of the declared objects and displays
  kQzSectionDisplay1Size = 3,       // I16 width, I16 height
  kQzSectionDisplay1Title = 4,      // I16 n, then n bytes: used when a later section creates display 1
  kQzSectionDisplay1Color = 5,      // U32 background colour
  kQzSectionDisplay1Position = 6,   // I32 x, I32 y
  kQzSectionDisplayDesktop = 7,     // nothing: display 1 covers the whole screen
  kQzSectionShortIncludeLines = 8,  // U32 count, then line maps whose source is the applet itself
  kQzSectionLabels = 9,             // U32 count, then {U32 position, text name}
  kQzSectionVersion = 10,           // U8 major, U8 minor
  kQzSectionText1 = 11,             // one text each: the applet texts 1 to 5
  kQzSectionText2 = 12,
  kQzSectionText3 = 13,
  kQzSectionText4 = 14,
  kQzSectionText5 = 15,
  kQzSectionDisplayMode = 16,         // U8 mode
  kQzSectionBackfill = 17,            // U8 kind, then the kind's fields
  kQzSectionDisplay1Borderless = 18,  // U8 each: one display flag of display 1
  kQzSectionDisplay1Fixed = 19,
  kQzSectionDisplay1Sizeable = 20,
  kQzSectionHideTitleBar = 21,         // U8
  kQzSectionScreenSize = 22,           // I16 width, I16 height of the full-screen modes
  kQzSectionScreenDepth = 23,          // U8
  kQzSectionDisplay1HidePointer = 24,  // U8 each: one display flag of display 1
  kQzSectionDisplay1NoModeSwitch = 25,
  kQzSectionLinkedFiles = 26,       // U32 count, U32 length of all names, then the linked-file records
  kQzSectionLongIncludeLines = 27,  // U32 count, then line maps with their own source names
  kQzSectionDisplay1Scaling = 28,   // U8 mode, I32 width, I32 height, U8 smooth
  kQzSectionSettingsLocked = 29,    // nothing: display settings back to the defaults, for good
  kQzSectionDisplay1NoHide = 30,    // U8: one display flag of display 1
};

// Declared object types.
enum qzPreloadType : uint32_t {
  kQzPreloadBGPic = 0,
  kQzPreloadBrush = 1,
  kQzPreloadAnim = 2,
  kQzPreloadMusic = 3,
  kQzPreloadSample = 4,
  kQzPreloadButton = 5,
  kQzPreloadKeyDown = 6,
  kQzPreloadSprite = 7,
  kQzPreloadFile = 8,
  kQzPreloadFont = 9,
  kQzPreloadDisplay = 10,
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

// Owning handle for one declared object that is in no list: frees it with its name and record.
struct qzPreloadObjectDeleter {
  void operator()(qzPreloadObject* object) const noexcept;
};
using qzPreloadObjectPtr = std::unique_ptr<qzPreloadObject, qzPreloadObjectDeleter>;

// Reads the applet named by config->appletPath (from gAppletOffset on) into `applet`. 0 or an error code
// (kErrFileDoesNotExist, kErrCannotReadFile, kErrNotAnApplet, kErrAppletNeedsNewerVersion,
// kErrUnknownSectionInApplet, kErrUnexpectedEndOfFile, kErrOutOfMemory, the inflate codes). What was read before an
// error stays in `applet` for shutdown to free. Sets the registry's "script" to ":none:" and its "labels" table. Makes
// the applet's folder the current directory. A compressed applet is inflated into a temporary file that
// `registerTempFile` lists for deletion. VM allocation may raise: call it inside a guarded call.
int ReadApplet(qzVmState* L, qzCmdLineConfig* config, qzAppletInfo* applet, qzTempFileRegistrar& registerTempFile);

// Loads the applet's chunk into the VM (main function on the stack top): 0 or the loader's code.
int LoadScriptChunk(qzVmState* L, qzCmdLineConfig* config, qzAppletInfo* applet);

// Declares display 1 (title "Corvalune" unless one is given): 0 or kErrOutOfMemory. *added (may be null) receives it.
int AddDefaultDisplay(qzAppletInfo* applet, const char* title, qzPreloadObject** added = nullptr);

// Frees the preload list with its names and records.
void FreePreloadList(qzAppletInfo* applet);

// The section reader over bytes in memory (the fuzz target's entry): reads the sections of a plain applet that
// starts at bytes[0] with its magic. `path` stands for the container of linked files. Same results as ReadApplet.
int ReadAppletSections(qzVmState* L, std::span<const unsigned char> bytes, const char* path, qzAppletInfo* applet);
