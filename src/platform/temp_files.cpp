// Temporary files, in a private folder of the process (removed at cleanup: Platform::removeTempFolder).
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

using qz::platform;

namespace {

bool makeTempFolder(qz::Platform& p) {
  const char* base = getenv("TMPDIR");
  std::string pattern = (base && base[0] == '/') ? base : "/tmp";
  if (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/corvalune-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;  // made with mode 0700
  p.tempFolder = pattern;
  return true;
}

}  // namespace

char* qzosTempName(std::span<char> buffer) {
  if (buffer.empty()) return nullptr;
  buffer[0] = '\0';
  qz::Platform& p = platform();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (p.tempFolder.empty() && !makeTempFolder(p)) return nullptr;
    std::string name = p.tempFolder + "/tmp-XXXXXX";
    int fd = mkstemp(name.data());  // the file exists, mode 0600, before its name is handed out
    if (fd < 0) {
      if (errno == ENOENT) {  // our folder went away: make a new one once
        p.tempFolder.clear();
        continue;
      }
      return nullptr;
    }
    close(fd);
    if (!qzosFromSystemText(name, buffer)) {
      unlink(name.c_str());
      return nullptr;
    }
    return buffer.data();
  }
  return nullptr;
}
