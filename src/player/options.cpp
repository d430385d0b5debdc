/*
 * Turns command-line words and the text of an .ini file into option slots, then carries those
 * slots over into the config and applet records. Both parsers look a name up in one table, whose
 * row says which slot it fills and whether it takes a value; names outside the table become script
 * arguments on a linked list. When both are given the same slot array, the parser that runs later
 * wins. Values stay plain text until ApplyOptions converts them and rejects combinations that
 * exclude each other. Errors come back as nonzero codes, and what was stored before them stays in
 * place.
 */
#include "player/options.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/utility.h"
#include "vm/number.h"

namespace {

// Each row holds the name, the slot index and the kind. The kind decides whether ParseArguments
// waits for a value and whether ParseConfigText stores the text or reads it as on or off.
// kOptFileName has no row, so only a bare word on the command line can fill that slot.
constexpr qzOptionRow kOptionTable[] = {
    {"WINDOW", kOptWindow, kOptionSwitch},
    {"BORDERLESS", kOptBorderless, kOptionSwitch},
    {"SIZEABLE", kOptSizeable, kOptionSwitch},
    {"BACKFILL", kOptBackfill, kOptionValue},
    {"HIDETITLEBAR", kOptHideTitleBar, kOptionSwitch},
    {"BRUSH", kOptBrush, kOptionValue},
    {"STARTCOLOR", kOptStartColor, kOptionValue},
    {"ENDCOLOR", kOptEndColor, kOptionValue},
    {"DEPTH", kOptDepth, kOptionValue},
    {"COMPILE", kOptCompile, kOptionValue},
    {"QUIET", kOptQuiet, kOptionSwitch},
    {"PUBSCREEN", kOptPubScreen, kOptionValue},
    {"BRUSHFILE", kOptBrushFile, kOptionValue},
    {"MASTERVOLUME", kOptMasterVolume, kOptionValue},
    {"FIXED", kOptFixed, kOptionSwitch},
    {"NOSOUND", kOptNoSound, kOptionSwitch},
    {"EXETYPE", kOptExeType, kOptionValue},
    {"SCALEPICTURE", kOptScalePicture, kOptionSwitch},
    {"PICXPOS", kOptPicXPos, kOptionValue},
    {"PICYPOS", kOptPicYPos, kOptionValue},
    {"PICTRANS", kOptPicTrans, kOptionValue},
    {"FULLSCREEN", kOptFullScreen, kOptionSwitch},
    {"PRIVATE1", kOptPrivate1, kOptionValue},
    {"PRIVATE2", kOptPrivate2, kOptionValue},
    {"USEQUARTZ", kOptUseQuartz, kOptionSwitch},
    {"NOHIDE", kOptNoHide, kOptionSwitch},
    {"OWNSCREEN", kOptOwnScreen, kOptionSwitch},
    {"SCRWIDTH", kOptScrWidth, kOptionValue},
    {"SCRHEIGHT", kOptScrHeight, kOptionValue},
    {"FAKEFULLSCREEN", kOptFakeFullScreen, kOptionSwitch},
    {"HIDEPOINTER", kOptHidePointer, kOptionSwitch},
    {"NOMODESWITCH", kOptNoModeSwitch, kOptionSwitch},
    {"LINKFILES", kOptLinkFiles, kOptionValue},
    {"DEBUGDEVICE", kOptDebugDevice, kOptionValue},
    {"COMPRESS", kOptCompress, kOptionSwitch},
    {"OVERWRITE", kOptOverwrite, kOptionSwitch},
    {"AUTOSCALE", kOptAutoScale, kOptionSwitch},
    {"SMOOTHSCALE", kOptSmoothScale, kOptionSwitch},
    {"SCALEWIDTH", kOptScaleWidth, kOptionValue},
    {"SCALEHEIGHT", kOptScaleHeight, kOptionValue},
    {"LAYERSCALE", kOptLayerScale, kOptionSwitch},
    {"USEWPA", kOptUseWpa, kOptionSwitch},
    {"WPAMODE", kOptWpaMode, kOptionValue},
    {"LOCKSETTINGS", kOptLockSettings, kOptionSwitch},
    {"LINKFONTS", kOptLinkFonts, kOptionValue},
    {"PRIVATE3", kOptPrivate3, kOptionValue},
};
// Adding or removing a row stops the build until this count is changed too.
static_assert(std::size(kOptionTable) == 46);

// Decides where a name ends in both parsers: the first character outside this set closes it, such
// as the '=' in "-DEPTH=8".
bool IsNameChar(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Appends a script argument at the end of the config's list; false when out of memory.
bool AddScriptArgument(qzCmdLineConfig* config, std::string_view name, qzScriptArgument** added) {
  // The record belongs to the local owner until it is linked, so a failed name copy frees it and
  // leaves the list unchanged.
  auto arg = AllocRecord<qzScriptArgument>();
  if (!arg) return false;
  arg->name = DuplicateText(name.data(), name.size());
  if (arg->name == nullptr) return false;
  // Walking the address of each next pointer makes an empty list and a filled one the same case:
  // *link ends as the null pointer to overwrite. Arguments keep the order in which they were
  // given, and a repeated name gets a second record.
  qzScriptArgument** link = &config->scriptArguments;
  while (*link != nullptr) link = &(*link)->next;
  *link = arg.release();
  if (added) *added = *link;
  return true;
}

// The old value is released before the copy is made, so after a failure the argument has a null
// value, not its former one.
bool SetScriptArgumentValue(qzScriptArgument* arg, std::string_view value) {
  FreeMemory(arg->value);
  arg->value = DuplicateText(value.data(), value.size());
  return arg->value != nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::span<const qzOptionRow> OptionTable() { return kOptionTable; }

// Compares without regard to case and returns a pointer into the static table, which callers must
// not free. Null means that the name belongs to a script argument.
const qzOptionRow* FindOption(std::string_view name) {
  for (const qzOptionRow& row : kOptionTable) {
    if (EqualNoCase(row.name, name)) return &row;
  }
  return nullptr;
}

// Words starting with '-' are options; the others go to takeWord, which gives them to whatever is
// waiting for a value. At most one of expectedSlot and expectedArg is set at a time, as a new
// option is refused or clears the old expectation first. With "-DEPTH", "8", "game", the 8 fills
// the DEPTH slot and "game" becomes the file name.
int ParseArguments(std::span<const std::string_view> words, qzOptionArray& options, qzCmdLineConfig* config) {
  // What the next word is for: nothing (a file name), the value of a table option, or of a script argument.
  qzOptionSlot* expectedSlot = nullptr;
  qzScriptArgument* expectedArg = nullptr;
  bool haveFileName = false;

  // Both expectations are cleared as they are met, so a value takes exactly one word. A repeated
  // option overwrites its slot, and the last value counts.
  auto takeWord = [&](std::string_view word) -> int {
    if (expectedSlot != nullptr) {
      expectedSlot->set = true;
      expectedSlot->value.assign(word);
      expectedSlot = nullptr;
      return 0;
    }
    if (expectedArg != nullptr) {
      qzScriptArgument* arg = expectedArg;
      expectedArg = nullptr;
      return SetScriptArgumentValue(arg, word) ? 0 : kErrOutOfMemory;
    }
    // Nothing is waiting for this word, so it is the applet's file name, and there can be only
    // one.
    if (haveFileName) return kErrWrongArguments;
    haveFileName = true;
    options[kOptFileName].set = true;
    options[kOptFileName].value.assign(word);
    return 0;
  };

  for (std::string_view word : words) {
    if (!word.starts_with('-')) {
      if (int rc = takeWord(word)) return rc;
      continue;
    }
    // A table option must get its value before the next option starts. A negative number therefore
    // has to be joined to its name: "-PICXPOS=-5" works because the rest goes straight to
    // takeWord, while "-PICXPOS", "-5" fails here.
    if (expectedSlot != nullptr) return kErrWrongArguments;
    expectedArg = nullptr;  // an unknown option followed by an option keeps no value
    std::size_t end = 1;
    while (end < word.size() && IsNameChar(word[end])) ++end;
    std::string_view name = word.substr(1, end - 1);
    // The character that ends the name is consumed ("-DEPTH=8"); the rest of the word, after blanks, is the
    // next word. Only a real character is consumed: a name at the end of the word takes its value from the
    // next word.
    std::string_view rest;
    // For "-DEPTH=8", end is 6, the '=' is skipped and rest is "8". For "-DEPTH=" rest stays
    // empty, and the value is taken from the next word.
    if (end < word.size()) {
      std::size_t r = end + 1;
      while (r < word.size() && word[r] == ' ') ++r;
      rest = word.substr(r);
    }
    if (const qzOptionRow* row = FindOption(name)) {
      // A switch expects nothing, so text joined to it is treated like a bare word and ends up as
      // the file name.
      if (row->kind == kOptionSwitch) {
        options[row->index].set = true;
        options[row->index].value.clear();
      } else {
        expectedSlot = &options[row->index];
      }
    } else if (!AddScriptArgument(config, name, &expectedArg)) {
      return kErrOutOfMemory;
    }
    if (!rest.empty()) {
      if (rest.front() == '"') {
        std::size_t close = rest.find('"', 1);
        // The closing quote must be the last character of the word. In "-BRUSHFILE="a b"" the rest
        // is five characters long with the closing quote at 4, which leaves "a b".
        if (close == std::string_view::npos || close + 1 != rest.size()) return kErrWrongArguments;
        rest = rest.substr(1, close - 1);
      }
      if (int rc = takeWord(rest)) return rc;
    }
  }
  // Only table options insist on a value; a script argument at the end of the line may stay
  // without one.
  if (expectedSlot != nullptr) return kErrWrongArguments;
  return 0;
}

// The dot is searched for in the file part alone, so a dot in a folder name is never taken for an
// extension. Only the last one counts: "game.v2.qz" gives "game.v2.ini", and "game" gives
// "game.ini".
std::string ConfigFileName(std::string_view appletPath) {
  std::string_view filePart = FindFilePart(appletPath);
  std::size_t folderLength = appletPath.size() - filePart.size();
  std::size_t dot = filePart.rfind('.');
  if (dot != std::string_view::npos) filePart = filePart.substr(0, dot);
  std::string name(appletPath.substr(0, folderLength));
  name += filePart;
  name += ".ini";
  return name;
}

// Reads name = value entries until the text runs out, which is the only way to return 0. Entries
// before a syntax error have already reached the slots and the argument list.
int ParseConfigText(std::string_view text, qzOptionArray& options, qzCmdLineConfig* config) {
  // The text ends at its first zero byte.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (true) {
    while (pos < n && (text[pos] == '\r' || text[pos] == '\n' || IsBlank(text[pos]))) ++pos;
    if (pos >= n) return 0;
    char c = text[pos];
    // Section headings are skipped just like '#' comments, so they do not group or prefix the
    // names below them. The newline itself is left for the blank-skipping loop above.
    if (c == '#' || c == '[') {
      while (pos < n && text[pos] != '\n') ++pos;
      continue;
    }
    if (!IsAsciiLetter(c)) return kErrSyntaxInConfigFile;
    std::size_t keyStart = pos;
    while (pos < n && IsNameChar(text[pos])) {
      // Names hold at most 127 characters; reaching a 128th name character is an error, not a cut.
      if (pos - keyStart == 127) return kErrSyntaxInConfigFile;
      ++pos;
    }
    std::string_view key = text.substr(keyStart, pos - keyStart);
    while (pos < n && IsBlank(text[pos])) ++pos;
    if (pos >= n || text[pos] != '=') return kErrSyntaxInConfigFile;
    ++pos;
    while (pos < n && IsBlank(text[pos])) ++pos;
    std::string_view value;
    // Quotes keep leading and trailing blanks and must close on the same line; there is no escape
    // for a quote inside. The loop then goes on right behind the closing quote, so another entry
    // may follow on that line.
    if (pos < n && text[pos] == '"') {
      std::size_t start = ++pos;
      while (pos < n && text[pos] != '"') {
        if (text[pos] == '\r' || text[pos] == '\n') return kErrSyntaxInConfigFile;
        ++pos;
      }
      if (pos >= n) return kErrSyntaxInConfigFile;
      value = text.substr(start, pos - start);
      ++pos;
    } else {
      // An unquoted value runs to the end of the line, so a '#' in it is part of the value. Blanks
      // at its end are dropped, and it may be empty.
      std::size_t start = pos;
      while (pos < n && text[pos] != '\r' && text[pos] != '\n') ++pos;
      std::size_t end = pos;
      while (end > start && IsBlank(text[end - 1])) --end;
      value = text.substr(start, end - start);
    }
    if (const qzOptionRow* row = FindOption(key)) {
      qzOptionSlot& slot = options[row->index];
      if (row->kind == kOptionValue) {
        slot.set = true;
        slot.value.assign(value);
      } else {
        int err = 0;
        double number = ParseNumberLiteral(value, nullptr, &err);
        // Unlike on the command line, a switch can be turned off here: "WINDOW=no" or "WINDOW=0"
        // clears a slot that was set earlier, while "yes" or "1" sets it. Text that is neither one
        // of the three words nor a number counts as off.
        slot.set = EqualNoCase(value, "true") || EqualNoCase(value, "yes") || EqualNoCase(value, "on") ||
                   (err == 0 && number != 0);
        slot.value.clear();
      }
    } else {
      qzScriptArgument* arg = nullptr;
      if (!AddScriptArgument(config, key, &arg) || !SetScriptArgumentValue(arg, value)) return kErrOutOfMemory;
    }
  }
}

// A file that cannot be opened counts as having no settings: the result is 0 and the options stay
// as they were. The whole text is collected and the handle closed before parsing, so no parse
// error can leave it open.
int ReadConfigFile(const char* path, qzOptionArray& options, qzCmdLineConfig* config) {
  qzFileHandle* file = OpenFileHandle(path, kQzOpenRead);
  if (file == nullptr) return 0;
  std::string text;
  char block[16384];
  std::size_t got;
  while ((got = ReadFileHandle(file, block, sizeof block)) > 0) text.append(block, got);
  CloseFileHandle(file);
  return ParseConfigText(text, options, config);
}

namespace {

// A number option's value as a 32-bit word: signed values saturate to the int32 range, values above it (colours
// such as $FFFFFFFF) to the uint32 range.
int ReadNumberOption(const qzOptionSlot& slot, uint32_t& out, std::size_t* used = nullptr) {
  int err = 0;
  double v = ParseNumberLiteral(slot.value, used, &err);
  if (err != 0) return err;
  // The limit is 2^31, the first value an int32 cannot hold. -5 takes the signed path and becomes
  // 0xFFFFFFFB; 4294967295 takes the unsigned path and keeps all its bits.
  out = v < 2147483648.0 ? static_cast<uint32_t>(qzDoubleToInt32(v)) : qzDoubleToUInt32Clamped(v);
  return 0;
}

// Reinterprets the same 32 bits, so a value from 2^31 up comes out negative: 3000000000 becomes
// -1294967296. The output is written only when the number could be read.
int ReadSignedOption(const qzOptionSlot& slot, int32_t& out, std::size_t* used = nullptr) {
  uint32_t bits = 0;
  if (int err = ReadNumberOption(slot, bits, used)) return err;
  out = static_cast<int32_t>(bits);
  return 0;
}

// Percentages are stored as negative numbers to tell them from pixel sizes: "640" gives 640 and
// "50%" gives -50. The '%' must directly follow the point where number parsing stopped.
int ReadScaleOption(const qzOptionSlot& slot, int32_t& out) {
  std::size_t used = 0;
  if (int err = ReadSignedOption(slot, out, &used)) return err;
  if (used < slot.value.size() && slot.value[used] == '%') out = -out;
  return 0;
}

// The combination of options is checked before the applet's backfill is touched. After that the
// fields are filled one by one, so an unreadable number leaves the earlier ones changed.
int ApplyBackfill(const qzOptionArray& o, qzAppletInfo* applet) {
  const std::string& v = o[kOptBackfill].value;
  int kind = 0;
  if (EqualNoCase(v, "COLOR")) kind = 1;
  else if (EqualNoCase(v, "RAINBOW") || EqualNoCase(v, "GRADIENT")) kind = 2;
  else if (EqualNoCase(v, "TEXTURE")) kind = 3;
  else if (EqualNoCase(v, "PICTURE")) kind = 4;
  else return kErrWrongBackfill;
  // A brush id and a brush file are two sources for the same picture, so they exclude each other
  // for every kind. Textures and pictures need one of them, a plain colour needs the start colour,
  // and a gradient needs both colours.
  bool brush = o[kOptBrush].set, brushFile = o[kOptBrushFile].set;
  if (brush && brushFile) return kErrWrongBackfill;
  if (kind == 1 && !o[kOptStartColor].set) return kErrWrongBackfill;
  if (kind == 2 && !(o[kOptStartColor].set && o[kOptEndColor].set)) return kErrWrongBackfill;
  if ((kind == 3 || kind == 4) && !brush && !brushFile) return kErrWrongBackfill;
  qzBackfill& b = applet->backfill;
  b.kind = kind;
  if (brush) {
    if (int err = ReadSignedOption(o[kOptBrush], b.brush)) return err;
  }
  if (brushFile) {
    const std::string& file = o[kOptBrushFile].value;
    // Using >= keeps a byte for the terminating zero that the copy below includes.
    if (file.size() >= sizeof b.file) return kErrWrongBackfill;  // never cut a file name
    std::memcpy(b.file, file.c_str(), file.size() + 1);
  }
  // Colours are read as unsigned words, while the brush, the position and the transparency are
  // signed.
  if (o[kOptStartColor].set) {
    if (int err = ReadNumberOption(o[kOptStartColor], b.color)) return err;
  }
  if (o[kOptEndColor].set) {
    if (int err = ReadNumberOption(o[kOptEndColor], b.endColor)) return err;
  }
  if (o[kOptScalePicture].set) b.scale = 1;
  if (o[kOptPicXPos].set) {
    if (int err = ReadSignedOption(o[kOptPicXPos], b.x)) return err;
  }
  if (o[kOptPicYPos].set) {
    if (int err = ReadSignedOption(o[kOptPicYPos], b.y)) return err;
  }
  if (o[kOptPicTrans].set) {
    if (int err = ReadSignedOption(o[kOptPicTrans], b.transparency)) return err;
  }
  return 0;
}

// Takes one or more names joined by '+' and ORs their bits: "WARPOS+LINUX" gives 8 | 0x80 = 0x88.
// The old bits are cleared first, so an empty value yields 0 without an error.
int ApplyExeType(std::string_view value, uint32_t& bits) {
  struct ExeType {
    const char* name;
    uint32_t bits;
  };
  static constexpr ExeType kTypes[] = {{"CLASSIC", 1},   {"MORPHOS", 2},    {"WARPOS", 8},   {"AMIGAOS4", 4},
                                       {"AROS", 0x10},   {"APPLET", 0x20},  {"WIN32", 0x40}, {"LINUX", 0x80},
                                       {"MACOS", 0x100}, {"MACOS86", 0x200}};
  bits = 0;
  std::size_t pos = 0;
  while (pos < value.size()) {
    bool found = false;
    for (const ExeType& t : kTypes) {
      std::string_view name(t.name);
      if (value.size() - pos < name.size() || !EqualNoCase(value.substr(pos, name.size()), name)) continue;
      std::size_t after = pos + name.size();
      // A name matches only if it ends at '+' or at the end of the value. Without this, "MACOS86"
      // would match MACOS first and leave "86" as an unknown name.
      if (after < value.size() && value[after] != '+') continue;
      bits |= t.bits;
      // Steps over the '+' as well, so a single one at the end of the value is accepted.
      pos = after < value.size() ? after + 1 : after;
      found = true;
      break;
    }
    if (!found) return kErrUnknownExecutableType;
  }
  return 0;
}

// The caller owns the copy; null means out of memory.
char* CopyOption(const qzOptionSlot& slot) { return DuplicateText(slot.value.data(), slot.value.size()); }

}  // namespace

// The steps run in a fixed order because several of them write displayMode and the last write
// stays. Unset options leave their fields alone, so values already in the records act as defaults.
// The first error returns at once, without undoing the steps before it.
int ApplyOptions(qzCmdLineConfig* config, const qzOptionArray& o, qzAppletInfo* applet) {
  // 1. Switches that set flags and modes.
  if (o[kOptCompile].set) config->compileRequested = 1;
  if (o[kOptWindow].set) applet->displayMode = 1;
  if (o[kOptHideTitleBar].set) applet->hideTitleBar = 1;
  static constexpr struct {
    int option;
    uint32_t flag;
  } kFlags[] = {{kOptBorderless, 1},     {kOptSizeable, 2},     {kOptFixed, 4},         {kOptNoHide, 0x20},
                {kOptHidePointer, 0x10}, {kOptNoModeSwitch, 8}, {kOptUseQuartz, 0x2000}};
  // Flags are only added, never removed, so those already in the applet survive when the option is
  // missing.
  for (const auto& f : kFlags) {
    if (o[f.option].set) applet->displayFlags |= f.flag;
  }
  bool autoScale = o[kOptAutoScale].set, layerScale = o[kOptLayerScale].set;
  // The two scaling methods exclude each other. SMOOTHSCALE, SCALEWIDTH and SCALEHEIGHT have an
  // effect only together with one of them and are otherwise ignored without an error.
  if (autoScale && layerScale) return kErrWrongArguments;
  if (autoScale) applet->displayFlags |= 0x40;
  if (layerScale) applet->displayFlags |= 0x100;
  if (o[kOptOverwrite].set) config->overwrite = 1;
  if (o[kOptLockSettings].set) config->lockSettings = 1;

  // 2. Scaling.
  if (autoScale || layerScale) {
    if (o[kOptSmoothScale].set) applet->displayFlags |= 0x80;
    if (o[kOptScaleWidth].set) {
      if (int err = ReadScaleOption(o[kOptScaleWidth], applet->scaleWidth)) return err;
    }
    if (o[kOptScaleHeight].set) {
      if (int err = ReadScaleOption(o[kOptScaleHeight], applet->scaleHeight)) return err;
    }
  }

  // 3. Own screen and the screen size.
  if (o[kOptOwnScreen].set) {
    // The own screen and both full-screen modes exclude each other. Checking here reports the
    // conflict before the later steps open files or the debug device.
    if (o[kOptFullScreen].set || o[kOptFakeFullScreen].set) return kErrWrongArguments;
    applet->displayMode = 5;
  }
  if (o[kOptDepth].set) {
    if (int err = ReadSignedOption(o[kOptDepth], applet->screenDepth)) return err;
  }
  if (o[kOptScrWidth].set) {
    if (int err = ReadSignedOption(o[kOptScrWidth], applet->screenWidth)) return err;
  }
  if (o[kOptScrHeight].set) {
    if (int err = ReadSignedOption(o[kOptScrHeight], applet->screenHeight)) return err;
  }

  // 4. The backdrop.
  if (o[kOptBackfill].set) {
    if (int err = ApplyBackfill(o, applet)) return err;
  }

  // 5. Output, sound and the executable type.
  if (o[kOptQuiet].set) config->quiet = 1;
  if (o[kOptPubScreen].set) {
    // The screen is checked before the mode changes. As this comes after step 3, PUBSCREEN
    // together with OWNSCREEN ends in mode 1.
    if (int err = qzosCheckPublicScreen(o[kOptPubScreen].value.c_str())) return err;
    applet->displayMode = 1;
  }
  if (o[kOptMasterVolume].set) {
    if (int err = ReadNumberOption(o[kOptMasterVolume], config->masterVolume)) return err;
  }
  if (o[kOptNoSound].set) config->noSound = 1;
  if (o[kOptExeType].set) {
    if (int err = ApplyExeType(o[kOptExeType].value, config->exeTypeBits)) return err;
  }

  // 6. Developer options.
  if (o[kOptPrivate1].set) {
    // The config owns this string, so an earlier copy is released first. If the new copy fails the
    // field is null, not a dangling pointer.
    FreeMemory(config->private1);
    if ((config->private1 = CopyOption(o[kOptPrivate1])) == nullptr) return kErrOutOfMemory;
  }
  if (o[kOptPrivate2].set) {
    FreeMemory(config->private2);
    if ((config->private2 = CopyOption(o[kOptPrivate2])) == nullptr) return kErrOutOfMemory;
  }
  if (o[kOptPrivate3].set) {
    // This field is a fixed buffer in the config, not an allocated string: longer text is cut to
    // leave room for the terminating zero.
    std::size_t n = std::min(o[kOptPrivate3].value.size(), sizeof config->private3 - 1);
    std::memcpy(config->private3, o[kOptPrivate3].value.data(), n);
    config->private3[n] = '\0';
  }

  // 7. Files to link (only meaningful for compiling, which the player refuses after reading the applet).
  if (o[kOptCompile].set) {
    // Without COMPILE the list files are not even opened, so a wrong path in them goes unnoticed.
    if (o[kOptLinkFiles].set) {
      if (int err = ReadLinkListFile(applet, o[kOptLinkFiles].value.c_str(), false)) return err;
    }
    if (o[kOptLinkFonts].set) {
      if (int err = ReadLinkListFile(applet, o[kOptLinkFonts].value.c_str(), true)) return err;
    }
  }

  // 8. The console as error device.
  if (o[kOptDebugDevice].set) {
    config->debugDevice = 1;
    qzosOpenDebugDevice(o[kOptDebugDevice].value.c_str());
  }
  if (o[kOptCompress].set) config->compress = 1;

  // 9. Full-screen modes; set last, so they win over the window modes.
  if (o[kOptFakeFullScreen].set) {
    // OWNSCREEN was already ruled out in step 3; what this still catches is both full-screen
    // options at once.
    if (o[kOptOwnScreen].set || o[kOptFullScreen].set) return kErrWrongArguments;
    applet->displayMode = 6;
  }
  if (o[kOptFullScreen].set) {
    if (o[kOptOwnScreen].set || o[kOptFakeFullScreen].set) return kErrWrongArguments;
    applet->displayMode = 2;
  }
  return 0;
}

// Fonts and plain files share one list, and fonts are told apart by the "::font:" prefix.
// "Topaz.font" loses its ending and is stored as "::font:Topaz", so a later "topaz" counts as the
// same font. A name already present is a success and adds nothing.
int AddLinkedFileName(qzAppletInfo* applet, std::string_view name, bool font) {
  static constexpr std::string_view kFontPrefix = "::font:";
  if (font && name.size() >= 5 && EqualNoCase(name.substr(name.size() - 5), ".font")) {
    name = name.substr(0, name.size() - 5);
  }
  qzLinkedFile** link = &applet->linkedFiles;
  // When the loop finds no duplicate, link points at the null pointer that ends the list, which is
  // where the new record is hooked in.
  for (; *link != nullptr; link = &(*link)->next) {
    std::string_view existing((*link)->name);
    if (font) {
      if (existing.starts_with(kFontPrefix) && EqualNoCase(existing.substr(kFontPrefix.size()), name)) return 0;
    } else if (EqualNoCase(existing, name)) {
      return 0;
    }
  }
  std::size_t length = name.size() + (font ? kFontPrefix.size() : 0);
  // The length includes the prefix, and >= leaves room for the terminating zero. Checking before
  // the allocation means there is nothing to release on this path.
  if (length >= sizeof(qzLinkedFile::name)) return kErrSyntaxInLinkFileDatabase;  // too long to store whole
  auto file = AllocRecord<qzLinkedFile>();
  if (!file) return kErrOutOfMemory;
  std::string full = font ? std::string(kFontPrefix) : std::string();
  full += name;
  std::memcpy(file->name, full.c_str(), full.size() + 1);
  *link = file.release();
  return 0;
}

// Expects one name per line and passes each to AddLinkedFileName; blank lines are skipped. Names
// listed before a bad line stay in the applet's list.
int ReadLinkListFile(qzAppletInfo* applet, const char* path, bool font) {
  qzFileHandle* file = OpenFileHandle(path, kQzOpenRead);
  if (file == nullptr) {
    // Lets the error message name the file that could not be opened.
    SetErrorText(path);
    return kErrCannotReadFile;
  }
  std::string text;
  char block[16384];
  std::size_t got;
  while ((got = ReadFileHandle(file, block, sizeof block)) > 0) text.append(block, got);
  CloseFileHandle(file);
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    while (pos < n && IsBlank(text[pos])) ++pos;
    if (pos < n && (text[pos] == '\r' || text[pos] == '\n')) {
      ++pos;
      continue;
    }
    if (pos >= n) break;
    std::string_view name;
    // Quotes are needed for a name that contains blanks, because an unquoted one ends at the first
    // blank. The closing quote must come before the end of the line.
    if (text[pos] == '"') {
      std::size_t start = ++pos;
      while (pos < n && text[pos] != '"' && text[pos] != '\n' && text[pos] != '\r') ++pos;
      if (pos >= n || text[pos] != '"') return kErrSyntaxInLinkFileDatabase;
      name = std::string_view(text).substr(start, pos - start);
      ++pos;
    } else {
      std::size_t start = pos;
      while (pos < n && !IsBlank(text[pos]) && text[pos] != '\r' && text[pos] != '\n') ++pos;
      name = std::string_view(text).substr(start, pos - start);
    }
    while (pos < n && IsBlank(text[pos])) ++pos;
    // Only blanks may follow a name on its line, so an unquoted "my file.dat" is an error and not
    // two entries.
    if (pos < n && text[pos] != '\r' && text[pos] != '\n') return kErrSyntaxInLinkFileDatabase;
    // The name is a view into text, which is enough because AddLinkedFileName copies the
    // characters into its own record.
    if (int err = AddLinkedFileName(applet, name, font)) return err;
  }
  return 0;
}
