// The eighteen libraries that scripts see, opened in a fixed order at start-up.
#pragma once

#include "runtime/commands.h"

#define QZ_LIBRARIES(X)                 \
  X(string, String)                     \
  X(math, Math)                         \
  X(graphics, Graphics)                 \
  X(draw, Draw)                         \
  X(moveobject, MoveObject)             \
  X(dos, Dos)                           \
  X(event, Event)                       \
  X(system, System)                     \
  X(layers, Layers)                     \
  X(text, Text)                         \
  X(anim, Anim)                         \
  X(display, Display)                   \
  X(sound, Sound)                       \
  X(brush, Brush)                       \
  X(bgpic, BGPic)                       \
  X(transitionfx, TransitionFx)         \
  X(sprite, Sprite)                     \
  X(memblock, Memblock)

#define QZ_DECLARE_LIBRARY(name, Name) \
  int Open##Name##Library(qzVmState* L); \
  extern const qzCommand g##Name##Commands[];
QZ_LIBRARIES(QZ_DECLARE_LIBRARY)
#undef QZ_DECLARE_LIBRARY

// Constants tables of the libraries that have one.
extern const qzConstant gMathConstants[], gGraphicsConstants[], gDrawConstants[], gMoveObjectConstants[],
    gDosConstants[], gEventConstants[], gSystemConstants[], gTextConstants[], gDisplayConstants[], gSoundConstants[],
    gBrushConstants[], gTransitionFxConstants[];

inline constexpr int kQzLibraryCount = 18;

// The library table in opening order, ended by a null row.
extern const qzLibraryEntry kQzLibraryTable[kQzLibraryCount + 1];

// Opens every library in table order, each with the globals table on the stack top, emptying the stack after
// each; the first open routine that fails ends it with its code. Call it inside a guarded call: registration
// allocates VM objects.
int OpenLibraries(qzVmState* L);

// Opens one library of the table by its name (as OpenLibraries would); kErrWrongUsage for a name that is not in the
// table.
int OpenLibraryByName(qzVmState* L, const char* name);

// Registers the option setters and getters of the graphics and the sound library, in that order: 0 or kErrOutOfMemory.
int RegisterOptionHandlers();

// Shutdown: frees the library records and the option handler lists.
void FreeLibraryState();
