// Libraries, commands and constants: the tables through which a library describes itself, their registration as
// lower-case globals and as the registry table "constants", the list of library records that error reports use to
// spell a command, and the two name dumps.
//
// Each library keeps its tables as X-macro lists beside its `<library>_library.cpp`:
//   <library>_commands.inc   QZ_COMMAND(Name, Handler) rows in table order
//   <library>_constants.inc  QZ_CONSTANT(NAME, number) and QZ_STRING_CONSTANT(NAME, "text") rows
// A command whose engine is not in the player names UnimplementedCommand as its handler; building it replaces that
// one row.
#pragma once

#include <cstdint>

#include "vm/object.h"

struct qzCommand {
  const char* name;  // as users see it, e.g. "DisplayBrush"; null ends the table
  qzVmHandler handler;
};

struct qzConstant {
  const char* name;    // upper case, without the number sign; null ends the table
  const char* string;  // the constant's text, or null for a number
  double number;
};

// The rows of the .inc lists as initializers of qzCommand and qzConstant tables, for every library's
// `<library>_library.cpp`:
//   extern const qzCommand gNameCommands[] = {
//   #include "<library>_commands.inc"
//       {nullptr, nullptr}};
#define QZ_COMMAND(name, handler) {#name, handler},
#define QZ_CONSTANT(name, value) {#name, nullptr, static_cast<double>(value)},
#define QZ_STRING_CONSTANT(name, text) {#name, text, 0},

struct qzLibraryEntry {
  const char* name;  // null ends the table
  int (*open)(qzVmState* L);
};

inline constexpr int kQzLibraryNameSize = 64;

struct qzLibraryRecord {
  qzLibraryRecord* next;
  const qzCommand* commands;
  char name[kQzLibraryNameSize];
};

// The handler of every command whose engine is not in the player: kErrUnimplementedCommand.
int UnimplementedCommand(qzVmState* L);

// Registers every row of `commands` as a command closure under its lower-cased name. Without a library name the
// closures go into the table the caller left below the n upvalues (start-up leaves the globals table there); with
// one, into the global table of that name (created when missing). The n upvalues are popped.
void VmRegisterLibrary(qzVmState* L, const char* libraryName, const qzCommand* commands, int n);

// Adds every row to the registry table "constants" under its lower-cased name (later rows replace earlier ones);
// the stack is unchanged afterwards.
void VmRegisterConstants(qzVmState* L, const qzConstant* constants);

// Looks the lower-cased name up in "constants": 1 when present (a number sets *number and clears *string, a string
// sets *string; other values set nothing), 0 when absent. Either out-pointer may be null.
int VmLookupConstant(qzVmState* L, const char* name, const char** string, double* number);

// Appends a library record: 0, or kErrOutOfMemory.
int AddLibraryRecord(const qzCommand* commands, const char* name);
// The first record (registration order); null before any library is open.
const qzLibraryRecord* FirstLibraryRecord();
// Frees every library record.
void FreeLibraryRecords();

// The spelling of a command in the registered tables, found without regard to case; null when no table has it.
const char* FindCommandSpelling(const char* name);

// Number of rows of a command or constants table (without the end row).
int CountCommands(const qzCommand* commands);
int CountConstants(const qzConstant* constants);

// The usual open routine of a library: registers the commands into the table on the stack top, adds the record and
// registers the constants (when there are any). 0 or kErrOutOfMemory.
int RegisterLibraryTables(qzVmState* L, const char* name, const qzCommand* commands, const qzConstant* constants);

// The command-name dump: per library "::name", the command count and the names in table order, then "::end".
// Returns the result of closing the file (1 = written), 0 when the file cannot be created.
int DumpCommandNames(const char* path);
// The constant-name dump: every key of "constants", one per line, in traversal order.
void DumpConstantNames(qzVmState* L, const char* path);
