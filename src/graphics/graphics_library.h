// What the graphics library offers the rest of the system beside its commands.
#pragma once

#include <cstdint>

// How drawing changes a mask or alpha channel that is the current output (runtime options 5 and 7).
extern int32_t CurrentMaskMode;        // MASKVISIBLE 0 at start
extern int32_t CurrentAlphaIntensity;  // 128 at start

// The option setter and getter that start-up registers: tag 5 is the mask mode, tag 7 the alpha intensity.
int SetGraphicsOption(void* context, uint32_t tag, uintptr_t value);
int GetGraphicsOption(void* context, uint32_t tag, uintptr_t address);
