// Collector steps and the per-kind free routines (internal to the VM).
#pragma once

#include "vm/object.h"

// Moves unreached userdata blocks with a "__gc" to the finalization list;
// returns their total size.
uint64_t VmSeparateUserdata(qzVmState* L);
void VmCallFinalizers(qzVmState* L);
void VmSweepAll(qzVmState* L);  // close mode: frees every object, fixed ones included

void VmFreeTable(qzVmState* L, qzVmTable* t);
void VmFreePrototype(qzVmState* L, qzVmProto* f);
void VmFreeClosure(qzVmState* L, qzVmClosure* c);
void VmFreeUserdata(qzVmState* L, qzVmUserdata* u);
void VmFreeThread(qzVmState* L, qzVmState* L1);
