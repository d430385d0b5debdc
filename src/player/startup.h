// Start-up and shutdown of the player: RunPlayer finds the applet, reads the options, creates the VM, opens the
// libraries, reads and runs the applet, and hands every outcome to ShutdownPlayer, which reports a pending error
// and releases everything in a fixed order.
#pragma once

#include <cstdint>

#include "runtime/reader/config.h"

struct qzVmState;

// The fixed 45-byte record the executable carries: a 32-byte text, the big-endian file offset of an appended applet
// (0xDEADC0DE = none), two marker words and a zero byte. A tool that appends an applet patches the offset.
inline constexpr int kQzAppletRecordSize = 45;
inline constexpr int kQzAppletRecordOffsetField = 32;
inline constexpr uint32_t kQzNoAppletAppended = 0xDEADC0DEu;

// The applet-offset record as it is stored (read through a volatile access so no build folds it).
uint32_t ReadAppletOffsetRecord();

// Files the runtime created for its own use (an inflated compressed applet); deleted at shutdown.
struct qzTempFile {
  qzTempFile* next;
  char* path;
};
extern qzTempFile* gTempFiles;
// Adds a copy of the path to the list: 0 or kErrOutOfMemory. The registrar that start-up hands to the applet reader.
int AddTempFile(const char* path);

// Runs the function on top of the VM stack as the main chunk (a protected call, no arguments, no results): the
// VM status. The platform runs the main chunk through it.
int RunMainChunk(qzVmState* vm);

// The player's main routine: always 0.
int RunPlayer(int argc, char** argv);

// Releases everything and reports `code` (0 and kErrUserAbort, the silent stop, report nothing): always 0. The records
// of AllocMemory become shutdown's and go at their places in its order; `vm` and `applet` may be null.
int ShutdownPlayer(int code, qzVmState* vm, qzCmdLineConfig* config, qzAppletInfo* applet);
