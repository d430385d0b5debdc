// Value operations: coercions, arithmetic, comparisons, concatenation and
// indexing through metamethod chains. The executor inlines the two-number
// fast paths and calls these for everything else.
#pragma once

#include <cstdarg>

#include "vm/object.h"

// Numeric view: the value itself for a number, 0 for nil, the converted
// number for a convertible string (written into *scratch); null otherwise.
const qzVmValue* VmValueToNumber(const qzVmValue* v, qzVmValue* scratch);
// In place: a number becomes its "%.14g" text, nil the empty string.
// Returns 1 (also for strings), 0 for any other type (unchanged).
int VmValueToString(qzVmState* L, qzVmValue* v);

// Arithmetic and bitwise events kVmEvAdd .. kVmEvPow; UNM and BNOT.
// ra may alias a or b; a and b may point into the stack.
void VmArith(qzVmState* L, qzVmValue* ra, const qzVmValue* a, const qzVmValue* b, int event);
void VmUnaryMinus(qzVmState* L, qzVmValue* ra, const qzVmValue* a);
void VmBitNot(qzVmState* L, qzVmValue* ra, const qzVmValue* a);
// The number rules alone (both operands numbers); raise kErrDivisionByZero on division by zero.
double VmArithNumbers(qzVmState* L, double a, double b, int event);

int VmEqualValues(qzVmState* L, const qzVmValue* a, const qzVmValue* b);
int VmLessThanValues(qzVmState* L, const qzVmValue* a, const qzVmValue* b, int caseSensitive);
int VmLessEqualValues(qzVmState* L, const qzVmValue* a, const qzVmValue* b);

// Result position: a table slot, &kVmNilObject or the stack slot of a
// metamethod's result (valid until the next stack change). The executor's
// GETTABLE/GETGLOBAL/SELF use VmGetTableValue(L, t, key, 0) for their
// "__index" value.
const qzVmValue* VmGetTableValue(qzVmState* L, const qzVmValue* t, const qzVmValue* key, int hops);
void VmSetTableValue(qzVmState* L, const qzVmValue* t, const qzVmValue* key, const qzVmValue* val);

// Joins the `total` stack values ending at `last` into *(last - total + 1).
void VmConcatValues(qzVmState* L, int total, qzVmValue* last);

// The metamethod of a value for an event (direct look-up); null when none.
const qzVmValue* VmGetMetaByValue(qzVmState* L, const qzVmValue* v, int event);
// Interns and fixes the 23 event names.
void VmInitMetaNames(qzVmState* L);

// Pushes the string built from fmt (directives %d %f %s %c %%) and returns its text.
const char* VmPushVFormat(qzVmState* L, const char* fmt, va_list args);
const char* VmPushFormat(qzVmState* L, const char* fmt, ...);
