// Registration of the libraries' command and constants tables, the library records and the name dumps.
#include "runtime/road/commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/memory.h"
#include "runtime/files/file_layer.h"
#include "runtime/road/command_glue.h"
#include "runtime/utility.h"
#include "vm/api.h"

namespace {

// Kept in registration order. FindCommandSpelling and DumpCommandNames walk it; FreeLibraryRecords
// empties it.
qzLibraryRecord* gLibraryRecords = nullptr;

// A lower-case copy (StringToLower works in place).
std::string Lower(const char* s) {
  std::string out(s);
  StringToLower(out.data());
  return out;
}

bool WriteText(qzFileHandle* file, const std::string& text) {
  return WriteFileHandle(file, text.data(), text.size()) == text.size();
}

}  // namespace

int UnimplementedCommand(qzVmState*) { return kErrUnimplementedCommand; }

// Expects n values on the stack top, of which each handler gets its own copies. With a null
// libraryName, the table that receives the commands must lie just below them.
void VmRegisterLibrary(qzVmState* L, const char* libraryName, const qzCommand* commands, int n) {
  if (libraryName != nullptr) {
    VmPushString(L, libraryName);
    VmGetTable(L, kVmGlobalsIndex);
    // An existing global is reused, so several calls can add to one library.
    if (VmType(L, -1) == kVmTagNil) {
      VmSetTop(L, -2);
      VmNewTable(L);
      VmPushString(L, libraryName);
      VmPushValue(L, -2);
      VmSetTable(L, kVmGlobalsIndex);
    }
    // Moves the table below the n values, where the loop expects it with or without a library
    // name.
    VmInsert(L, -(n + 1));
  }
  for (const qzCommand* row = commands; row->name != nullptr; ++row) {
    const std::string name = Lower(row->name);
    VmPushBytes(L, name.data(), name.size());
    // The same index works in each round: a push shifts the stack by one, so the next value moves
    // to that place. With n = 2 the index is -3, which gives the first value, then the second.
    for (int i = 0; i < n; ++i) VmPushValue(L, -(n + 1));
    VmPushCommand(L, row->handler, n);
    // From the top down lie the handler, the name, the n values and the table, hence n + 3.
    VmSetTable(L, -(n + 3));
  }
  // Drops the n values and leaves the table on the stack.
  VmSetTop(L, -(n + 1));
}

void VmRegisterConstants(qzVmState* L, const qzConstant* constants) {
  VmPushString(L, "constants");
  VmRawGet(L, kVmRegistryIndex);
  // The first call creates the table; later ones add to it, and a repeated name takes the newer
  // value.
  if (VmType(L, -1) != kVmTagTable) {
    VmSetTop(L, -2);
    VmNewTable(L);
    VmPushString(L, "constants");
    VmPushValue(L, -2);
    VmRawSet(L, kVmRegistryIndex);
  }
  for (const qzConstant* row = constants; row->name != nullptr; ++row) {
    const std::string name = Lower(row->name);
    VmPushBytes(L, name.data(), name.size());
    if (row->string != nullptr) VmPushString(L, row->string);
    else VmPushNumber(L, row->number);
    VmRawSet(L, -3);
  }
  VmSetTop(L, -2);
}

int VmLookupConstant(qzVmState* L, const char* name, const char** string, double* number) {
  VmPushString(L, "constants");
  VmRawGet(L, kVmRegistryIndex);
  if (VmType(L, -1) != kVmTagTable) {
    VmSetTop(L, -2);
    return 0;
  }
  // VmRegisterConstants stores lower-case names, so the lookup ignores the case of ASCII letters.
  const std::string key = Lower(name);
  VmPushBytes(L, key.data(), key.size());
  VmRawGet(L, -2);
  int found = 1;
  switch (VmType(L, -1)) {
    case kVmTagNil: found = 0; break;
    case kVmTagNumber:
      if (number != nullptr) *number = VmToNumber(L, -1);
      if (string != nullptr) *string = nullptr;
      break;
    case kVmTagString:
      // The text lives in the constants table, which lives until shutdown.
      if (string != nullptr) *string = VmToString(L, -1);
      break;
    default: break;
  }
  // Drops the value and the constants table, found or not.
  VmSetTop(L, -3);
  return found;
}

int AddLibraryRecord(const qzCommand* commands, const char* name) {
  auto record = AllocRecord<qzLibraryRecord>();
  if (!record) return kErrOutOfMemory;
  // The array is referenced, not copied, so it must outlive the list.
  record->commands = commands;
  std::snprintf(record->name, sizeof record->name, "%s", name);
  qzLibraryRecord** tail = &gLibraryRecords;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = record.release();
  return 0;
}

const qzLibraryRecord* FirstLibraryRecord() { return gLibraryRecords; }

void FreeLibraryRecords() {
  while (gLibraryRecords != nullptr) {
    qzLibraryRecord* next = gLibraryRecords->next;
    FreeMemory(gLibraryRecords);
    gLibraryRecords = next;
  }
}

// Handlers are registered under lower-case names, so the written form has to come from the command
// tables themselves.
const char* FindCommandSpelling(const char* name) {
  if (name == nullptr) return nullptr;
  for (const qzLibraryRecord* r = gLibraryRecords; r != nullptr; r = r->next)
    for (const qzCommand* row = r->commands; row->name != nullptr; ++row)
      if (EqualNoCase(row->name, name)) return row->name;
  return nullptr;
}

int CountCommands(const qzCommand* commands) {
  int n = 0;
  while (commands[n].name != nullptr) ++n;
  return n;
}

int CountConstants(const qzConstant* constants) {
  int n = 0;
  while (constants[n].name != nullptr) ++n;
  return n;
}

// The target table must be on the stack top, since a null library name and n = 0 are passed on.
int RegisterLibraryTables(qzVmState* L, const char* name, const qzCommand* commands, const qzConstant* constants) {
  VmRegisterLibrary(L, nullptr, commands, 0);
  if (int rc = AddLibraryRecord(commands, name)) return rc;
  if (constants != nullptr) VmRegisterConstants(L, constants);
  return 0;
}

// Writes, for each library, "::" and its name, the command count and one command per line, then
// "::end". Gives 0 when opening or a write fails, otherwise the result of closing.
int DumpCommandNames(const char* path) {
  qzFileHandle* file = OpenFileHandle(path, kQzOpenWrite);
  if (file == nullptr) return 0;
  bool ok = true;
  for (const qzLibraryRecord* r = gLibraryRecords; r != nullptr && ok; r = r->next) {
    ok = WriteText(file, std::string("::") + r->name + "\n") &&
         WriteText(file, std::to_string(CountCommands(r->commands)) + "\n");
    for (const qzCommand* row = r->commands; ok && row->name != nullptr; ++row)
      ok = WriteText(file, std::string(row->name) + "\n");
  }
  if (ok) ok = WriteText(file, "::end\n");
  int closed = CloseFileHandle(file);
  return ok ? closed : 0;
}

void DumpConstantNames(qzVmState* L, const char* path) {
  qzFileHandle* file = OpenFileHandle(path, kQzOpenWrite);
  if (file == nullptr) return;
  VmPushString(L, "constants");
  VmRawGet(L, kVmRegistryIndex);
  if (VmType(L, -1) == kVmTagTable) {
    VmPushNil(L);
    while (VmNext(L, -2) != 0) {
      if (VmType(L, -2) == kVmTagString) {
        WriteFileHandle(file, VmToString(L, -2), VmStrLen(L, -2));
        WriteFileHandleChar(file, '\n');
      }
      // Drops the value only: VmNext needs the key to find the next pair.
      VmSetTop(L, -2);
    }
  }
  VmSetTop(L, -2);
  CloseFileHandle(file);
}
