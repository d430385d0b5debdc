// Opening the eighteen libraries at start-up, in their fixed order.
#pragma once

#include "runtime/road/libraries.h"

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

// The libraries' objects, in their fixed shutdown order; each copes with a library that holds none.
void FreeLibraryObjects();
// For runs without the player's shutdown (tools, test fixtures): the libraries' objects, the library records
// and the option handler lists.
void FreeLibraryState();
