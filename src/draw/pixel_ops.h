// Single pixels and clearing on the current output: the engines of Plot, ReadPixel and Cls.
#pragma once

#include <cstdint>

struct qzDisplay;

// Whether the output mode is a selected brush, mask or alpha channel.
bool IsSelectedPlane(int32_t mode);
// The first drawing into a selected brush, mask or alpha channel prepares it; 0 or the preparation's error.
int PrepareSelected(const qzDisplay* display);

// Sets one pixel of the current output (position constants allowed); the colour's top byte is its transparency.
// A pixel outside the clip rectangle, on a cleared bit of the clip mask or under a sprite is skipped. 0 or an error.
int PlotPixel(int32_t x, int32_t y, uint32_t colour);
// The pixel at (x, y) of the current output as its mode reads it: 0xRRGGBB, a mask bit, or an alpha byte.
// kErrPixelOutOfRange outside the clip rectangle or on a cleared clip-mask bit.
int ReadOutputPixel(int32_t x, int32_t y, uint32_t* value);
// Clears the current output: a display or BGPic shows its picture again (its layers or sprites removed), any
// other output is filled with the colour.
int ClearOutput(uint32_t colour);
