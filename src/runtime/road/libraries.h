// The eighteen libraries that scripts see, opened in a fixed order at start-up.
#pragma once

#include "runtime/road/commands.h"

// Each row pairs a lower-case name with the spelling used inside C++ identifiers. A user of the
// list passes its own macro as X, and the rows expand in the order written here.
#define QZ_LIBRARIES(X)         \
  X(string, String)             \
  X(math, Math)                 \
  X(graphics, Graphics)         \
  X(draw, Draw)                 \
  X(moveobject, MoveObject)     \
  X(dos, Dos)                   \
  X(event, Event)               \
  X(system, System)             \
  X(layers, Layers)             \
  X(text, Text)                 \
  X(anim, Anim)                 \
  X(display, Display)           \
  X(sound, Sound)               \
  X(brush, Brush)               \
  X(bgpic, BGPic)               \
  X(transitionfx, TransitionFx) \
  X(sprite, Sprite)             \
  X(memblock, Memblock)

// Uses just the second spelling: the row (bgpic, BGPic) declares OpenBGPicLibrary and
// gBGPicCommands. The array has no bound here, so its end is found by the null name row.
#define QZ_DECLARE_LIBRARY(name, Name)   \
  int Open##Name##Library(qzVmState* L); \
  extern const qzCommand g##Name##Commands[];
QZ_LIBRARIES(QZ_DECLARE_LIBRARY)
#undef QZ_DECLARE_LIBRARY

// Constants tables of the libraries that have one.
extern const qzConstant gMathConstants[], gGraphicsConstants[], gDrawConstants[], gMoveObjectConstants[],
    gDosConstants[], gEventConstants[], gSystemConstants[], gTextConstants[], gDisplayConstants[], gSoundConstants[],
    gBrushConstants[], gTransitionFxConstants[];

// Written by hand, so it has to change together with the rows of QZ_LIBRARIES.
inline constexpr int kQzLibraryCount = 18;
