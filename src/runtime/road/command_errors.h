// The error road of the command glue: what a command's error result does (ExitOnError, callbacks) and where an
// error happened (chunk, function, line). The VM reaches both through the hooks InstallCommandRoad sets.
#pragma once

struct qzVmState;

// Fills chunk name, function name and current line from the call levels; a buffer that already holds a captured
// value is kept (the first capture after a reset wins).
void CaptureErrorLocation(qzVmState* L);

// The error road of a command handler's result code (1000 and above, or another negative value that is no label
// marker). Returns when the script goes on; unwinds with the code otherwise.
void HandleCommandError(qzVmState* L, int code);

// Hands both routines to the VM. Start-up calls it before the first script runs; so does every program that runs
// scripts with the command road (tools, tests).
void InstallCommandRoad();
