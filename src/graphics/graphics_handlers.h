// The handlers of the "graphics" library's commands. They live in the files of their engines; the command table
// (graphics_commands.inc, included by graphics_library.cpp) names them.
#pragma once

struct qzVmState;

// Colours, frame pacing, picture probing, snapshots (graphics_library.cpp).
int Red(qzVmState* L);
int Green(qzVmState* L);
int Blue(qzVmState* L);
int RGB(qzVmState* L);
int ARGB(qzVmState* L);
int MixRGB(qzVmState* L);
int GetRealColor(qzVmState* L);
int GetPen(qzVmState* L);
int VWait(qzVmState* L);
int SetFPSLimit(qzVmState* L);
int GetFPSLimit(qzVmState* L);
int IsPicture(qzVmState* L);
int SaveSnapshot(qzVmState* L);
int DumpVideoTime(qzVmState* L);

// Pointer images (pointer_library.cpp).
int MovePointer(qzVmState* L);
int ShowPointer(qzVmState* L);
int HidePointer(qzVmState* L);
int CreatePointer(qzVmState* L);
int SetPointer(qzVmState* L);
int FreePointer(qzVmState* L);

// Asynchronous drawing (async_draw_library.cpp).
int AsyncDrawFrame(qzVmState* L);
int CancelAsyncDraw(qzVmState* L);
int FinishAsyncDraw(qzVmState* L);

// Object attributes (attributes_library.cpp).
int GetAttribute(qzVmState* L);
