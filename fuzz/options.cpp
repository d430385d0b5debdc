// The player's options from hostile text: the first line's words as command-line arguments (split at '\x1f'),
// the rest as a configuration file, then ApplyOptions. Every outcome must be 0 or one of the option codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "player/options.h"
#include "runtime/reader/config.h"

namespace {

bool KnownResult(int rc) {
  switch (rc) {
    case 0:
    case kErrOutOfMemory:
    case kErrGeneralSyntax:
    case kErrValueExpected:
    case kErrCannotReadFile:
    case kErrWrongArguments:
    case kErrWrongBackfill:
    case kErrUnknownExecutableType:
    case kErrSyntaxInLinkFileDatabase:
    case kErrSyntaxInConfigFile: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t newline = text.find('\n');
  std::string_view argLine = text.substr(0, newline);
  std::string_view configText = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

  std::vector<std::string_view> words;
  for (std::size_t pos = 0; pos <= argLine.size();) {
    std::size_t end = argLine.find('\x1f', pos);
    if (end == std::string_view::npos) end = argLine.size();
    if (end > pos) words.push_back(argLine.substr(pos, end - pos));
    pos = end + 1;
  }

  auto config = AllocRecord<qzCmdLineConfig>();
  auto applet = AllocRecord<qzAppletInfo>();
  if (!config || !applet) return 0;
  SetAppletDisplayDefaults(applet.get());
  qzOptionArray options;
  int rc = ParseArguments(words, options, config.get());
  if (!KnownResult(rc)) std::abort();
  if (rc == 0) {
    rc = ParseConfigText(configText, options, config.get());
    if (!KnownResult(rc)) std::abort();
  }
  if (rc == 0) {
    // Link lists would read files the input names: keep to the option logic.
    options[kOptLinkFiles].set = options[kOptLinkFonts].set = false;
    rc = ApplyOptions(config.get(), options, applet.get());
    if (!KnownResult(rc)) std::abort();
  }
  FreeScriptArguments(config.get());
  FreeMemory(config->private1);
  FreeMemory(config->private2);
  FreeAppletLists(applet.get());
  return 0;
}
