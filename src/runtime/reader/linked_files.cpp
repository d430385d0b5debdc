/*
 * Maps a file name that a script uses to a window name, which stands for the stretch of the applet
 * file or of another container that holds the linked file. The overloads that take a VM state
 * fetch the two records from its registry and end in the same list search. The first match wins,
 * and a name without a match comes back unchanged.
 */
#include "runtime/reader/linked_files.h"

#include <string_view>

#include "base/ascii.h"
#include "runtime/files/file_layer.h"
#include "runtime/reader/applet.h"
#include "vm/api.h"

namespace {

constexpr std::string_view kFontPrefix = "::font:";

// The shared name buffer: window names live here until the next resolution.
char gLinkedName[kQzLinkedNameSize];

}  // namespace

const char* ResolveLinkedFile(const qzAppletInfo* applet, const qzCmdLineConfig* config, const char* name, bool font) {
  if (applet == nullptr || name == nullptr) return name;
  std::string_view wanted(name);
  // With font set, "Demo.FONT" is searched as "Demo", which matches an entry "::font:demo".
  if (font && wanted.size() >= 5 && EqualNoCase(wanted.substr(wanted.size() - 5), ".font")) {
    wanted.remove_suffix(5);
  }
  for (const qzLinkedFile* f = applet->linkedFiles; f != nullptr; f = f->next) {
    std::string_view entry(f->name);
    bool isFont = entry.starts_with(kFontPrefix);
    // A font and a plain file may share a name, so entries of the other kind are passed over.
    if (isFont != font) continue;
    if (isFont) entry.remove_prefix(kFontPrefix.size());
    if (!EqualNoCase(entry, wanted)) continue;
    const char* host = f->containerPath[0] != '\0' ? f->containerPath : (config ? config->appletPath : "");
    if (MakeChunkName(entry, gLinkedName, sizeof gLinkedName, f->offset, f->size, gAppletOffset, host) == nullptr)
      return name;  // cannot happen with the field sizes above
    return gLinkedName;
  }
  return name;
}

const char* ResolveLinkedFile(qzVmState* vm, const char* name, bool font) {
  auto* applet = static_cast<const qzAppletInfo*>(VmGetRegistryPointer(vm, "applet"));
  auto* config = static_cast<const qzCmdLineConfig*>(VmGetRegistryPointer(vm, "clargs"));
  return ResolveLinkedFile(applet, config, name, font);
}

const char* CheckFileArg(qzVmState* vm, int index, bool font) {
  return ResolveLinkedFile(vm, VmCheckString(vm, index, nullptr), font);
}
