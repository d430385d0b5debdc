// The player's options: the option table, the command line, the configuration file named after the applet, and
// ApplyOptions, which turns the collected values into qzCmdLineConfig and qzAppletInfo settings.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "runtime/reader/config.h"

inline constexpr int kQzOptionSlots = 52;  // slot 0 is the file name

enum qzOptionIndex : int {
  kOptFileName = 0,
  kOptWindow = 1,
  kOptBorderless = 2,
  kOptSizeable = 3,
  kOptBackfill = 4,
  kOptHideTitleBar = 5,
  kOptBrush = 6,
  kOptStartColor = 7,
  kOptEndColor = 8,
  kOptDepth = 9,
  kOptCompile = 10,
  kOptQuiet = 11,
  kOptPubScreen = 12,
  kOptBrushFile = 13,
  kOptMasterVolume = 14,
  kOptFixed = 15,
  kOptNoSound = 16,
  kOptExeType = 17,
  kOptScalePicture = 18,
  kOptPicXPos = 19,
  kOptPicYPos = 20,
  kOptPicTrans = 21,
  kOptFullScreen = 22,
  kOptPrivate1 = 23,
  kOptPrivate2 = 24,
  kOptUseQuartz = 25,
  kOptNoHide = 26,
  kOptOwnScreen = 27,
  kOptScrWidth = 28,
  kOptScrHeight = 29,
  kOptFakeFullScreen = 30,
  kOptHidePointer = 31,
  kOptNoModeSwitch = 32,
  kOptLinkFiles = 33,
  kOptDebugDevice = 34,
  kOptCompress = 35,
  kOptOverwrite = 36,
  kOptAutoScale = 37,
  kOptScaleWidth = 38,
  kOptScaleHeight = 39,
  kOptSmoothScale = 40,
  kOptLayerScale = 41,
  kOptUseWpa = 42,
  kOptWpaMode = 43,
  kOptLockSettings = 48,
  kOptLinkFonts = 49,
  kOptPrivate3 = 50,
};

enum qzOptionKind : int { kOptionSwitch = 0, kOptionValue = 1 };

struct qzOptionRow {
  const char* name;
  int index;
  int kind;
};

// The 46 rows, in table order.
std::span<const qzOptionRow> OptionTable();
// The row of a name (matched without regard to case), or null.
const qzOptionRow* FindOption(std::string_view name);

// One slot of the option array: a switch is on when `set`; a value option was given when `set`, with its text.
struct qzOptionSlot {
  bool set = false;
  std::string value;
};
using qzOptionArray = std::array<qzOptionSlot, kQzOptionSlots>;

// Reads the command-line words (argv without the program name). Options go into the array, options not in the table are
// appended to the config's script-argument list, the first other word is the file name (slot 0). A "-NAME=value" word
// carries its value itself, so such a value may begin with '-'. Returns 0, kErrWrongArguments (a second file name, a
// missing value, an unclosed quote) or kErrOutOfMemory.
int ParseArguments(std::span<const std::string_view> words, qzOptionArray& options, qzCmdLineConfig* config);

// The configuration file's name for an applet path: its file part cut at the last '.', then ".ini".
std::string ConfigFileName(std::string_view appletPath);

// Parses a configuration text (KEY = value lines; '#' and '[' lines skipped). Its entries replace the array's;
// keys not in the table become script arguments. Returns 0, kErrSyntaxInConfigFile or kErrOutOfMemory.
int ParseConfigText(std::string_view text, qzOptionArray& options, qzCmdLineConfig* config);

// Reads and parses the configuration file at path; a file that cannot be opened is absent (0).
int ReadConfigFile(const char* path, qzOptionArray& options, qzCmdLineConfig* config);

int ApplyOptions(qzCmdLineConfig* config, const qzOptionArray& options, qzAppletInfo* applet);

int ReadLinkListFile(qzAppletInfo* applet, const char* path, bool font);
int AddLinkedFileName(qzAppletInfo* applet, std::string_view name, bool font);
