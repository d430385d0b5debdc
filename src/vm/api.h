// The stack interface: how native code (command handlers, start-up, the
// libraries) works with VM values, by index into the current frame.
//
// Index rules: 1, 2, ... from the frame's base; -1, -2, ... from the top;
// kVmRegistryIndex the registry; kVmGlobalsIndex the thread's globals;
// kVmGlobalsIndex - k upvalue k of the running command closure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/object.h"

inline constexpr int kVmRegistryIndex = -10000;
inline constexpr int kVmGlobalsIndex = -10001;
inline constexpr int VmUpvalueIndex(int k) { return kVmGlobalsIndex - k; }
inline constexpr int kVmNoValue = -1;   // VmType of an index that holds no value
inline constexpr int kVmSizesSlot = 2;  // registry slot of the sizes table

// The value at an index, or null when the index holds no value.
qzVmValue* VmIndexToValue(qzVmState* L, int index);
inline void VmIncrementTop(qzVmState* L) { L->top++; }
const char* VmTypeName(int tag);

// Stack.
int VmGetTop(qzVmState* L);
void VmSetTop(qzVmState* L, int index);
int VmCheckStack(qzVmState* L, int n);
void VmRemove(qzVmState* L, int index);
void VmInsert(qzVmState* L, int index);
void VmReplace(qzVmState* L, int index);
void VmPushValue(qzVmState* L, int index);

// Pushing.
void VmPushNil(qzVmState* L);
void VmPushNumber(qzVmState* L, double n);
qzVmString* VmPushBytes(qzVmState* L, const char* s, size_t len);
void VmPushString(qzVmState* L, const char* s);
void VmPushLiteral(qzVmState* L, const char* s);
void VmPushPointer(qzVmState* L, void* p);
void VmPushCommand(qzVmState* L, qzVmHandler handler, int n);
void VmConcat(qzVmState* L, int n);
qzVmTable* VmNewTable(qzVmState* L);
qzVmTable* VmNewTableNoCollect(qzVmState* L);
void* VmNewUserdata(qzVmState* L, size_t size);

// Queries and conversions (no errors).
int VmType(qzVmState* L, int index);
bool VmIsNumber(qzVmState* L, int index);
bool VmIsString(qzVmState* L, int index);
bool VmIsCommand(qzVmState* L, int index);
bool VmIsUserdata(qzVmState* L, int index);
bool VmRawEqual(qzVmState* L, int i1, int i2);
bool VmEqual(qzVmState* L, int i1, int i2);
bool VmLessThan(qzVmState* L, int i1, int i2, int caseSensitive);
double VmToNumber(qzVmState* L, int index);
bool VmToBoolean(qzVmState* L, int index);
const char* VmToString(qzVmState* L, int index);
size_t VmStrLen(qzVmState* L, int index);
qzVmHandler VmToCommand(qzVmState* L, int index);
void* VmToUserdata(qzVmState* L, int index);
const void* VmToAddress(qzVmState* L, int index);

// Tables and metatables.
void VmGetTable(qzVmState* L, int index);
void VmRawGet(qzVmState* L, int index);
void VmRawGetIndex(qzVmState* L, int index, int n);
void VmSetTable(qzVmState* L, int index);
void VmRawSet(qzVmState* L, int index);
void VmRawSetIndex(qzVmState* L, int index, int n);
int VmNext(qzVmState* L, int index);
int VmGetMetatable(qzVmState* L, int index);
int VmSetMetatable(qzVmState* L, int index);
int VmGetMetaField(qzVmState* L, int index, const char* event);
int VmCallMeta(qzVmState* L, int index, const char* event);

// Registry access by name.
void* VmGetRegistryPointer(qzVmState* L, const char* name);
const char* VmGetRegistryString(qzVmState* L, const char* name);
double VmGetRegistryNumber(qzVmState* L, const char* name);
void VmSetRegistryPointer(qzVmState* L, const char* name, void* p);
void VmSetRegistryString(qzVmState* L, const char* name, const char* s);
void VmSetRegistryNumber(qzVmState* L, const char* name, double n);

// Argument checkers: raise kErrNumberExpectedInArgument, kErrStringExpectedInArgument, kErrTableExpectedInArgument
// or kErrFunctionExpectedInArgument (argument index as the message number), or kErrNumberExpectedInTable or
// kErrStringExpectedInTable (field name as the message text).
double VmCheckNumber(qzVmState* L, int index);
double VmOptNumber(qzVmState* L, int index, double def);
uint32_t VmCheckUInt32(qzVmState* L, int index);
uint32_t VmOptUInt32(qzVmState* L, int index, uint32_t def);
const char* VmCheckString(qzVmState* L, int index, size_t* len);
const char* VmOptString(qzVmState* L, int index, const char* def, size_t* len);
void VmCheckTable(qzVmState* L, int index);
void VmCheckFunction(qzVmState* L, int index);
double VmCheckNumberField(qzVmState* L, int index, const char* field);
uint32_t VmCheckUInt32Field(qzVmState* L, int index, const char* field);
const char* VmCheckStringField(qzVmState* L, int index, size_t* len, const char* field);
double VmGetCallbackNumber(qzVmState* L, int index, int* code);
const char* VmGetCallbackString(qzVmState* L, int index, size_t* len, int* code);
// The 32-bit conversion of VmCheckUInt32.
uint32_t VmNumberToUInt32(double x);

// References and sizes.
int VmCreateReference(qzVmState* L, int tableIndex);
void VmReleaseReference(qzVmState* L, int tableIndex, int slot);
int VmGetTableSize(qzVmState* L, int tableIndex);
void VmSetTableSize(qzVmState* L, int tableIndex, int n);

// String builder: pieces live on the stack above what the user pushed before
// VmBufferInit, until VmBufferPushResult leaves one string there.
inline constexpr int kVmBufferSize = 1024;
struct qzVmBuffer {
  char* p;
  int lvl;
  qzVmState* L;
  char buffer[kVmBufferSize];
};
void VmBufferInit(qzVmState* L, qzVmBuffer* b);
void VmBufferAddBytes(qzVmBuffer* b, const char* s, size_t len);
void VmBufferAddString(qzVmBuffer* b, const char* s);
char* VmBufferPrepare(qzVmBuffer* b);
void VmBufferPushResult(qzVmBuffer* b);

// GetLastError's handler: calling it leaves the last error in place.
void VmSetLastErrorReader(qzVmHandler handler);
