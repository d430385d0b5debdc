// Files linked into the applet, opened under the names they had when the applet was made.
#pragma once

#include "runtime/reader/config.h"

struct qzVmState;

// Room for any window name: ":::chunk", two numbers, a linked name's file part and a host path.
inline constexpr int kQzLinkedNameSize = 1024 + kQzPathSize + 64;

// The window name of the linked file that `name` refers to, or `name` itself when no linked file matches. With
// `font`, only linked fonts ("::font:" entries) count and a trailing ".font" is ignored; names are compared without
// regard to case. A window name lives in one shared buffer until the next call.
const char* ResolveLinkedFile(const qzAppletInfo* applet, const qzCmdLineConfig* config, const char* name, bool font);
// The same with the configuration records the VM's registry holds ("applet", "clargs").
const char* ResolveLinkedFile(qzVmState* vm, const char* name, bool font);

// A command's file-name argument (numbers converted to text) passed through ResolveLinkedFile.
const char* CheckFileArg(qzVmState* vm, int index, bool font);
