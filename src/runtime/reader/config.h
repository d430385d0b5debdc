// The two configuration records of start-up: the command-line settings (qzCmdLineConfig, with the options the
// script sees) and the applet settings (qzAppletInfo, with its linked files and display defaults).
#pragma once

#include <cstddef>
#include <cstdint>

// Paths on this system reach 4096 bytes including the terminating zero.
inline constexpr int kQzPathSize = 4096;

// An option that is not in the option table, kept for the script's GetCommandLine.
struct qzScriptArgument {
  qzScriptArgument* next;
  char* name;   // AllocMemory copy, without the leading '-'
  char* value;  // AllocMemory copy, or null when the option had none
};

struct qzCmdLineConfig {
  uint32_t fileIsApplet;
  char appletPath[kQzPathSize];
  char executablePath[kQzPathSize];
  char compileTarget[kQzPathSize];
  uint32_t quiet;
  uint32_t noSound;
  uint32_t masterVolume;
  uint32_t compileRequested;
  uint32_t exeTypeBits;
  char errorText[2048];
  uint32_t compress;
  uint32_t overwrite;
  qzScriptArgument* scriptArguments;
  uint32_t lockSettings;
  // Not part of the visible settings: the values of the developer dump options and DEBUGDEVICE.
  char* private1;
  char* private2;
  uint32_t debugDevice;
  char private3[256];
};

// Backdrop of full-screen and backfill modes.
struct qzBackfill {
  int32_t kind;  // 0 none, 1 colour, 2 gradient, 3 texture, 4 picture
  uint32_t color;
  uint32_t endColor;  // -1 = none
  int32_t x, y;       // picture position; -100000 = centred
  int32_t brush;
  int32_t scale;
  int32_t transparency;
  char file[1024];
  int32_t hideTitleBar;
};

inline constexpr int32_t kQzCenterPosition = -100000;

struct qzLinkedFile {
  qzLinkedFile* next;
  char name[1024];                  // a font's name begins with "::font:"
  char containerPath[kQzPathSize];  // empty = the applet file
  uint32_t offset;                  // from the applet offset
  uint32_t size;
};

struct qzIncludeLine {
  qzIncludeLine* next;
  int32_t firstLine;
  int32_t lastLine;
  int32_t lineOffset;
  char fileName[1024];
  char sourceName[1024];
};

struct qzPreloadObject;

struct qzAppletInfo {
  uint8_t* scriptChunk;
  uint32_t chunkSize;
  char texts[5][256];
  qzPreloadObject* preloadList;
  qzIncludeLine* includeLines;
  qzLinkedFile* linkedFiles;
  uint32_t settingsLocked;
  uint32_t displayDesktop;
  uint32_t displayFlags;
  int32_t screenWidth, screenHeight, screenDepth;  // -1 = not set
  int32_t scaleWidth, scaleHeight;                 // 0 = not set; negative = percentage
  qzBackfill backfill;
  uint32_t displayMode;  // 0 = not set
  int32_t hideTitleBar;  // -1 = not set
};

// The display defaults that start-up sets before reading the options (the applet reader restores the same).
void SetAppletDisplayDefaults(qzAppletInfo* applet);

// Frees the script-argument list of the record and clears its head.
void FreeScriptArguments(qzCmdLineConfig* config);

// Frees the linked-file and include-line lists and the script chunk (the preload list belongs to preloading).
void FreeAppletLists(qzAppletInfo* applet);

// An AllocMemory copy of the text with a terminating zero, or null when out of memory.
char* DuplicateText(const char* text, std::size_t length);
