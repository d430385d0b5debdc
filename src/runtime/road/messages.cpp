// Messages of error codes, the message catalog, error locations and the shutdown report.
#include "runtime/road/messages.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "runtime/reader/config.h"
#include "runtime/road/command_glue.h"
#include "runtime/utility.h"
#include "vm/api.h"

namespace {

#include "runtime/road/messages_table.inc"

// Ids of the single words that surround a message in a report. They go through GetMessageText, so
// a catalog can replace them too.
constexpr uint32_t kFileWord = 194, kCurrentLineWord = 92, kInFunctionWord = 280, kErrorWord = 402;

// The loaded catalog: its texts by id in file order (the first record of an id wins).
struct Catalog {
  bool loaded = false;
  std::vector<std::pair<uint32_t, std::string>> texts;
};
// Replaced as a whole, never edited in place. Pointers that GetMessageText hands out may point
// into these strings and end with the next load or free.
Catalog gCatalog;

uint32_t ReadBE32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Counts bytes, not characters, and leaves room for a terminator: a text of 3000 bytes keeps its
// first 2047.
std::string Cut(std::string text) {
  if (text.size() > kQzMessageSize - 1) text.resize(kQzMessageSize - 1);
  return text;
}

// The linked file's own name inside a window name (after the first '*' up to the first '/').
std::string LinkedFileOwnName(std::string_view text) {
  // "x*menu/3" gives "menu". Without a '/' everything after the star is taken, and without a star
  // the text comes back whole.
  const std::size_t star = text.find('*');
  if (star == std::string_view::npos) return std::string(text);
  std::string_view rest = text.substr(star + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

// For these codes the text argument is treated as a path and shortened to its file part. Other
// codes show it in full.
bool UsesFilePart(int code) {
  switch (code) {
    case kErrCannotLoadPicture:
    case kErrCannotReadFile:
    case kErrCannotLoadSample:
    case kErrImageHasNoAlphaChannel:
    case kErrUnknownAnimationFormat:
    case kErrUnknownSampleFormat:
    case kErrUnknownImageFormat: return true;
    default: return false;
  }
}

const qzIncludeLine* FindIncludeLine(qzVmState* L, int line) {
  const qzAppletInfo* applet = L != nullptr ? GetAppletRecord(L) : nullptr;
  if (applet == nullptr) return nullptr;
  const char* chunk = gErrorState.chunkName[0] == '?' ? "" : gErrorState.chunkName;
  // Both ends of an entry's range belong to it, and the first entry that matches name and line
  // wins.
  for (const qzIncludeLine* e = applet->includeLines; e != nullptr; e = e->next)
    if (std::strcmp(e->sourceName, chunk) == 0 && e->firstLine <= line && line <= e->lastLine) return e;
  return nullptr;
}

// True when no separate script file is named; the position then comes from the applet's line map
// instead of the registry.
bool ScriptIsApplet(const char* script) { return script == nullptr || std::strcmp(script, ":none:") == 0; }

}  // namespace

// Linear search, catalog first. An id beyond the built-in table can still be answered by a
// catalog. The caller doesn't own the result and must not keep it across LoadCatalog or
// FreeCatalog.
const char* GetMessageText(uint32_t id) {
  if (gCatalog.loaded)
    for (const auto& [cid, text] : gCatalog.texts)
      if (cid == id) return text.c_str();
  if (id < static_cast<uint32_t>(kQzMessageCount)) return kQzMessages[id];
  return nullptr;
}

uint32_t ErrorMessageId(int code) {
  // The check must come before the subtraction below, which turns the code into a table index.
  if (code < kQzFirstErrorCode || code > kQzLastErrorCode) return kQzNoMessage;
  return kQzErrorMessageIds[code - kQzFirstErrorCode];
}

std::string FillPlaceholder(std::string_view message, std::string_view text, int32_t number) {
  std::string out(message);
  // At most one placeholder is filled, looked for in the order "%s", "%ld", "%d". The result isn't
  // scanned again, so a "%d" inside the inserted text stays as it is.
  if (const std::size_t at = out.find("%s"); at != std::string::npos) {
    out.replace(at, 2, text);
  } else if (const std::size_t ld = out.find("%ld"); ld != std::string::npos) {
    out.replace(ld, 3, std::to_string(number));
  } else if (const std::size_t d = out.find("%d"); d != std::string::npos) {
    out.replace(d, 2, std::to_string(number));
  }
  return out;
}

std::string FormatErrorMessage(qzVmState* L, int code, const char** file, int* line) {
  std::string result;
  if (code == kErrCannotOpenFont || code == kErrScriptMessage) {
    // The raiser put the whole message into the text argument: shown as it stands.
    result = gErrorState.text;
  } else {
    const char* message = nullptr;
    // Falls back in three steps: the code's own text, the unknown-error text, then an empty
    // string, so that strstr below never gets null.
    if (const uint32_t id = ErrorMessageId(code); id != kQzNoMessage) message = GetMessageText(id);
    if (message == nullptr) message = GetMessageText(kQzUnknownErrorMessage);
    if (message == nullptr) message = "";
    std::string text = gErrorState.text;
    if (std::strstr(message, "%s") != nullptr) {
      // The window-name test comes first, so such a name is reduced to the linked file's name even
      // for the codes in UsesFilePart.
      if (text.rfind(":::chunk", 0) == 0) text = LinkedFileOwnName(text);
      else if (UsesFilePart(code)) text = std::string(FindFilePart(std::string_view(text)));
    }
    result = FillPlaceholder(message, text, gErrorState.number);
  }
  // Both answers are read from gErrorState as it is now, so the call must come before anything
  // overwrites the error position.
  if (line != nullptr) *line = gErrorState.lineMapping ? GetScriptLine(L) : 0;
  if (file != nullptr) *file = gErrorState.lineMapping ? GetScriptFileName(L) : nullptr;
  return Cut(std::move(result));
}

int GetScriptLine(qzVmState* L) {
  const int current = gErrorState.currentLine;
  const char* script = L != nullptr ? VmGetRegistryString(L, "script") : nullptr;
  if (ScriptIsApplet(script)) {
    const qzIncludeLine* e = FindIncludeLine(L, current);
    return e != nullptr ? current - e->firstLine + e->lineOffset + 1 : -1;
  }
  int line = current - static_cast<int>(VmGetRegistryNumber(L, "beginline"));
  if (const qzAppletInfo* applet = GetAppletRecord(L))
    for (const qzIncludeLine* e = applet->includeLines; e != nullptr; e = e->next)
      if (EqualNoCase(e->fileName, script)) line += e->lastLine - e->firstLine;
  return line + 1;
}

const char* GetScriptFileName(qzVmState* L) {
  // The result is not a copy: it belongs to the registry, the line map or gErrorState.
  const char* script = L != nullptr ? VmGetRegistryString(L, "script") : nullptr;
  if (!ScriptIsApplet(script)) return script;
  const qzIncludeLine* e = FindIncludeLine(L, gErrorState.currentLine);
  return e != nullptr ? e->fileName : gErrorState.noFileName;
}

int ShowErrorRequester(qzVmState* L, const char* message, bool plain, int icon) {
  (void)icon;
  std::string text = message != nullptr ? message : "";
  if (!plain && gErrorState.lineMapping) {
    auto word = [](uint32_t id) {
      // A std::string must not be built from a null pointer, so a missing word becomes empty.
      const char* t = GetMessageText(id);
      return std::string(t ? t : "");
    };
    const std::string filePart(FindFilePart(std::string_view(GetScriptFileName(L))));
    text += "\n" + word(kFileWord) + ": " + filePart + " (" + word(kCurrentLineWord) + ": " +
            std::to_string(GetScriptLine(L));
    // "----" marks that no function is known; the function part is then left out and the bracket
    // closes after the line number.
    if (std::strcmp(gErrorState.functionName, "----") != 0)
      text += " - " + word(kInFunctionWord) + ": " + gErrorState.functionName;
    text += ")";
  }
  // The requester's text goes to standard error.
  qzosLogRequester("CorvalunePlayer", text);
  qzosConsoleWrite(2, text + "\n");
  return 0;
}

void ReportError(qzVmState* L, int code, bool debugDevice) {
  if (code == 0 || code == kErrUserAbort || code == kErrSilentStop) return;
  const char* file = nullptr;
  int line = 0;
  const std::string message = FormatErrorMessage(L, code, &file, &line);
  // An open progress line ends with "failed" before the report.
  if (IsStatusLineOpen()) PrintStatusFailed();
  if (!debugDevice) {
    // File and line aren't passed on, because the requester looks up the position itself.
    ShowErrorRequester(L, message.c_str(), false, 2);
    return;
  }
  std::string out;
  // FormatErrorMessage sets file to null when line mapping is off, and the report then starts with
  // the error word instead of a position.
  if (file != nullptr) {
    out = std::string(file) + ":" + std::to_string(line) + ": " + message + "\n";
  } else {
    const char* word = GetMessageText(kErrorWord);
    out = std::string(word ? word : "Error") + ": " + message + "\n";
  }
  qzosConsoleWrite(1, out);
}

void LoadCatalogImage(std::span<const unsigned char> bytes) {
  // Done before any check, so every early return below leaves the built-in texts in force.
  FreeCatalog();
  const std::size_t size = bytes.size();
  const unsigned char* p = bytes.data();
  // The size test also covers the fixed reads up to byte 15. The four bytes after "FORM" hold a
  // length that isn't compared with the real size.
  if (size <= 100 || std::memcmp(p, "FORM", 4) != 0 || std::memcmp(p + 8, "CTLGFVER", 8) != 0) return;
  std::size_t strs = 0;
  // Looks for the chunk name at even offsets, where IFF chunks start. The search begins at 16, so
  // 0 is free to mean "not found".
  for (std::size_t off = 16; off + 2 < size && off + 4 <= size; off += 2) {
    if (std::memcmp(p + off, "STRS", 4) == 0) {
      strs = off;
      break;
    }
  }
  if (strs == 0) return;
  Catalog catalog;
  catalog.loaded = true;
  // Every record must lie inside the file: a record that runs past the end ends the walk.
  for (std::size_t rec = strs + 8; rec + 8 <= size;) {
    const uint32_t id = ReadBE32(p + rec);
    // These two ids end the list; the second equals kQzNoMessage and so can never name a text.
    if (id == 0xFFFFFFFEu || id == 0xFFFFFFFFu) break;
    const uint64_t length = ReadBE32(p + rec + 4);
    // The loop condition guarantees rec + 8 <= size, so this subtraction can't wrap.
    if (length > size - rec - 8) break;
    const char* text = reinterpret_cast<const char*>(p + rec + 8);
    // The text ends at its first zero byte or at the record length, whichever comes first, so a
    // terminator isn't required.
    const std::size_t n = strnlen(text, static_cast<std::size_t>(length));
    catalog.texts.emplace_back(id, Cut(std::string(text, n)));
    // Records are padded to four bytes: length 5 is rounded to 8, and the walk advances by 16. The
    // 64-bit sum keeps a huge length from wrapping.
    rec += 8 + static_cast<std::size_t>((length + 3) & ~uint64_t{3});
  }
  // Records read before a damaged one are kept.
  gCatalog = std::move(catalog);
}

void LoadCatalog(const char* path) {
  FreeCatalog();
  qzFileHandle* file = OpenFileHandle(path, kQzOpenRead);
  if (file == nullptr) return;
  SeekFileHandle(file, 0, kQzSeekEnd);
  // Rewinds for the read; the result is taken as the position before the move, which is the file
  // size.
  const int64_t size = SeekFileHandle(file, 0, kQzSeekStart);
  // A catalog holds a few hundred short texts; anything far larger is no catalog.
  constexpr int64_t kMaxCatalogSize = 16 << 20;
  if (size > 100 && size <= kMaxCatalogSize) {
    std::vector<unsigned char> image(static_cast<std::size_t>(size));
    // A short read loads nothing.
    if (ReadFileHandle(file, image.data(), image.size()) == image.size()) LoadCatalogImage(image);
  }
  CloseFileHandle(file);
}

void FreeCatalog() { gCatalog = Catalog{}; }

bool IsCatalogLoaded() { return gCatalog.loaded; }
