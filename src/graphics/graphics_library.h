// What the graphics library offers the rest of the system beside its commands.
#pragma once

#include <cstdint>

struct qzVmState;

// How drawing changes a mask or alpha channel that is the current output (runtime options 5 and 7).
extern int32_t CurrentMaskMode;        // MASKVISIBLE 0 at start
extern int32_t CurrentAlphaIntensity;  // 128 at start

// The option setter and getter that start-up registers: tag 5 is the mask mode, tag 7 the alpha intensity.
int SetGraphicsOption(void* context, uint32_t tag, uintptr_t value);
int GetGraphicsOption(void* context, uint32_t tag, uintptr_t address);

// At shutdown, after the displays: frees the gfx cache, every clip region (the layers forget them first) and the
// region scratch buffer.
void CloseGraphicsLibrary();

// Presents the current display and paces frames to the frame-rate limit: VWait and every frame loop.
void PresentDisplayFrame(qzVmState* L);

// The writer options of a saving command: when the call has exactly `index` arguments, a table there gives
// "quality", "colors" and "dither" and a number gives the quality; otherwise the values stay as they are.
void ReadSaveOptions(qzVmState* L, int index, int* quality, int* colors, int* dither);
