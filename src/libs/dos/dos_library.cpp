// The "dos" library: its command and constants tables, its open routine, and its commands. The handlers read and
// check arguments; the work is in dos_files.cpp (file handles), dos_paths.cpp (paths, directories, trees, programs)
// and dos_tables.cpp (table and function files).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "libs/dos/dos_attributes.h"
#include "libs/dos/dos_files.h"
#include "libs/dos/dos_library.h"
#include "libs/dos/dos_paths.h"
#include "libs/dos/dos_tables.h"
#include "libs/events/input_discard.h"
#include "runtime/files/compressed.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "runtime/road/option_tags.h"
#include "vm/api.h"

namespace {

// A path argument with its length, so that a NUL byte inside it is seen.
std::string_view PathArg(qzVmState* L, int index) {
  // The view borrows the VM's own bytes, so it must not outlive the argument. Handlers that need a
  // terminated copy build a std::string from it.
  size_t length = 0;
  const char* text = VmCheckString(L, index, &length);
  return {text, length};
}

// A 64-bit integer argument (truncated; saturating, NaN 0).
int64_t Int64Arg(qzVmState* L, int index) {
  const double x = VmCheckNumber(L, index);
  // NaN is the one value that differs from itself. It is caught first because both range tests
  // below are false for it and the cast would be undefined.
  if (!(x == x)) return 0;
  // The constant rounds up to 2^63 as a double, one more than INT64_MAX, so values at or above it
  // must saturate here rather than reach the cast.
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775807.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// The open file named by argument 1 that may be read (or written) from.
int FileArg(qzVmState* L, qzDosFileHandle** file) { return FindFileHandle(GetObjectRef(L, 1), file); }
// Looks the file up first, so an unknown id reports the lookup error and not an access error.
// Files opened for reading or for both pass.
int ReadableFileArg(qzVmState* L, qzDosFileHandle** file) {
  if (int rc = FileArg(L, file)) return rc;
  return (*file)->access == kQzAccessWrite ? kErrFileOpenedWriteOnly : 0;
}
// The mirror of ReadableFileArg: a file opened in read mode is refused, write and read-write ones
// pass.
int WritableFileArg(qzVmState* L, qzDosFileHandle** file) {
  if (int rc = FileArg(L, file)) return rc;
  return (*file)->access == kQzAccessRead ? kErrFileOpenedReadOnly : 0;
}

// ---- file handles

int DosOpenFile(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  bool automatic = false;
  const int32_t number = GetNewObjectId(L, 1, &automatic);
  const std::string_view name = PathArg(L, 2);
  const int mode = qzDoubleToInt32(VmOptNumber(L, 3, kQzModeRead));
  if (mode != kQzModeRead && mode != kQzModeWrite && mode != kQzModeReadWrite) return kErrWrongUsage;
  // Refused before OpenDosFile runs, because that closes a file already open under the same number
  // before it tries the new name.
  if (name.empty()) return kErrWrongUsage;
  // Files linked into the applet are found by their names when reading.
  std::string path(name);
  // Write and read-write modes take the name as given. A name with a NUL byte also skips the
  // lookup and is turned down later, when OpenDosFile tries to open it.
  if (mode == kQzModeRead && !HasNulByte(name)) path = CheckFileArg(L, 2, false);
  PrintStatus("Opening file %s", path.c_str());
  qzDosFileHandle* file = nullptr;
  if (int rc = OpenDosFile(number, automatic, path, mode, &file)) {
    if (IsStatusLineOpen()) PrintStatusFailed();
    // OpenDosFile set the message text to the resolved path; this puts back the name the script
    // wrote.
    SetFileErrorText(std::string(name).c_str());
    return rc;
  }
  PrintStatusDone();
  // A script that chose its own number gets no result. With an automatic id the handle is the
  // record's address, which the script can learn only from this return value.
  if (!automatic) return 0;
  PushObjectRef(L, file->id);
  return 1;
}

// The id is gone afterwards even when an error comes back: CloseDosFile unlinks and frees the
// record before it reports that buffered data could not be written.
int DosCloseFile(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
  return CloseDosFile(file);
}

int DosEof(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
  // Equality is enough because the position cannot pass the size: seeks are limited to it, and
  // reads and writes either stop at it or raise it. An empty file is at its end right after
  // opening.
  VmPushNumber(L, file->position == file->size ? 1 : 0);
  return 1;
}

// Reads n bytes of a big-endian number.
int ReadUnsigned(qzVmState* L, std::size_t n, uint64_t* value) {
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  // The buffer sets the limit: n must not be above 8.
  unsigned char bytes[8] = {};
  if (int rc = ReadDosBytes(file, bytes, n)) return rc;
  uint64_t v = 0;
  // The first byte ends up highest: for the bytes 01 02, v is 1 and then (1 << 8) | 2 = 258.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  *value = v;
  return 0;
}

int DosReadChr(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  uint64_t v = 0;
  if (int rc = ReadUnsigned(L, 1, &v)) return rc;
  VmPushNumber(L, static_cast<double>(v));
  return 1;
}

// The result is unsigned: the bytes FF FE give 65534, not -2.
int DosReadShort(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  uint64_t v = 0;
  if (int rc = ReadUnsigned(L, 2, &v)) return rc;
  VmPushNumber(L, static_cast<double>(v));
  return 1;
}

int DosReadInt(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  uint64_t v = 0;
  if (int rc = ReadUnsigned(L, 4, &v)) return rc;
  // The narrowing to 32 bits and then to signed brings negative numbers back: FF FF FF FF is
  // 4294967295 as unsigned and is pushed as -1. ReadChr and ReadShort have no such step.
  VmPushNumber(L, static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v))));
  return 1;
}

int DosReadFloat(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  uint64_t v = 0;
  if (int rc = ReadUnsigned(L, 8, &v)) return rc;
  double d = 0;
  // The eight bytes are the bit pattern of a double, so they are copied and not converted: 3F F0
  // followed by six zero bytes gives 1.0. ReadUnsigned has already dealt with the byte order.
  std::memcpy(&d, &v, sizeof d);
  VmPushNumber(L, d);
  return 1;
}

int DosReadLine(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  std::string line;
  // An empty line succeeds and gives "", while a read at the end of the file is an error, so a
  // script has to test Eof before it asks for the next line.
  if (int rc = ReadDosLine(file, &line)) return rc;
  VmPushBytes(L, line.data(), line.size());
  return 1;
}

int DosReadString(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  const int64_t n = Int64Arg(L, 2);
  if (n < 0) return kErrWrongUsage;
  // Tested before the buffer is made, so a huge count cannot ask for more memory than the file has
  // bytes left. ReadDosBytes repeats the test for its other callers.
  if (n > file->size - file->position) return kErrReadBeyondEndOfFile;
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    // The exception is turned into an error code here, so it does not travel out of the handler
    // into the VM.
    return kErrOutOfMemory;
  }
  if (int rc = ReadDosBytes(file, bytes.data(), bytes.size())) return rc;
  VmPushBytes(L, bytes.data(), bytes.size());
  return 1;
}

// Writes the low n bytes of a value big-endian.
int WriteUnsigned(qzVmState* L, std::size_t n, uint64_t value) {
  qzDosFileHandle* file = nullptr;
  if (int rc = WritableFileArg(L, &file)) return rc;
  unsigned char bytes[8] = {};
  // Fills from the last byte backwards: for 0x1234 and n = 2, bytes[1] gets 0x34 and bytes[0] gets
  // 0x12. Higher bits of the value are dropped without an error.
  for (std::size_t i = 0; i < n; ++i) bytes[n - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
  return WriteDosBytes(file, bytes, n);
}

// Just the low eight bits are stored, so 300 is written as 44.
int DosWriteChr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  return WriteUnsigned(L, 1, VmCheckUInt32(L, 2));
}

// Just the low sixteen bits are stored, so 70000 is written as 4464. ReadShort reads the two bytes
// back as unsigned.
int DosWriteShort(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  return WriteUnsigned(L, 2, VmCheckUInt32(L, 2));
}

int DosWriteInt(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  return WriteUnsigned(L, 4, VmCheckUInt32(L, 2));
}

int DosWriteFloat(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const double d = VmCheckNumber(L, 2);
  uint64_t bits = 0;
  // Copies the bit pattern into an integer so that WriteUnsigned can put it out highest byte
  // first, the form DosReadFloat expects.
  std::memcpy(&bits, &d, sizeof bits);
  return WriteUnsigned(L, 8, bits);
}

int DosWriteLine(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzDosFileHandle* file = nullptr;
  if (int rc = WritableFileArg(L, &file)) return rc;
  size_t length = 0;
  const char* text = VmCheckString(L, 2, &length);
  if (int rc = WriteDosBytes(file, text, length)) return rc;
  // The line end is a single LF on any platform. A text that holds an LF itself comes back from
  // ReadLine as more than one line, and a CR in it is dropped there.
  return WriteDosBytes(file, "\n", 1);
}

int DosWriteString(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  qzDosFileHandle* file = nullptr;
  if (int rc = WritableFileArg(L, &file)) return rc;
  size_t length = 0;
  const char* text = VmCheckString(L, 2, &length);
  const uint32_t n = VmCheckUInt32(L, 3);
  // Without this test the write would run past the end of the string's bytes. A count equal to the
  // length is fine, and 0 writes nothing.
  if (n > length) return kErrLengthExceedsString;
  return WriteDosBytes(file, text, n);
}

int DosSeek(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
  // Takes a file of any access. Int64Arg truncates toward zero, so -1.5 becomes -1 and moves to
  // the end, while -0.5 and NaN become 0 and move to the start.
  return SeekDosFile(file, Int64Arg(L, 2));
}

int DosFilePos(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
  VmPushNumber(L, static_cast<double>(file->position));
  return 1;
}

int DosFileLength(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
  // This is the record's own figure: the length found at the open, raised by reads and writes that
  // pass it. The disk is not asked again, so growth made through another handle does not show
  // here.
  VmPushNumber(L, static_cast<double>(file->size));
  return 1;
}

int DosFlushFile(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
  return FlushDosFile(file);
}

int DosSetIOMode(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const uint32_t mode = VmCheckUInt32(L, 1);
  // 0 and 1 are the two kQzIo values. The setting is shared by the library's open files, takes
  // effect from the next read or write, and goes back to buffered when CloseAllDosFiles runs.
  if (mode > 1) return kErrWrongUsage;
  SetDosIoMode(static_cast<int>(mode));
  return 0;
}

int DosCRC32(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view name = PathArg(L, 1);
  if (name.empty()) return kErrWrongUsage;
  uint32_t crc = 0;
  // FileCrc32 opens the file anew and reads to its end, so the positions of files the script has
  // open do not move, and the IO mode plays no part.
  if (int rc = FileCrc32(name, &crc)) return rc;
  VmPushNumber(L, crc);
  return 1;
}

// ---- table and function files

// A flag argument: a number or boolean that is not 0 or false.
bool FlagArg(qzVmState* L, int index) {
  // Booleans are handled apart because the line below wants a number. A missing argument falls
  // through to the default 0 and counts as false.
  if (VmType(L, index) == kVmTagBoolean) return VmToBoolean(L, index);
  return VmOptNumber(L, index, 0) != 0;
}

int DosWriteFunction(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  qzDosFileHandle* file = nullptr;
  if (int rc = WritableFileArg(L, &file)) return rc;
  // Checked before the first byte goes out, so a wrong argument leaves no stray magic in the file.
  VmCheckFunction(L, 2);
  const bool text = FlagArg(L, 3);
  // The four magic bytes record which form follows; ReadFunction has no flag argument and learns
  // it from them.
  if (int rc = WriteDosBytes(file, text ? kQzFunctionMagicText : kQzFunctionMagicBinary, 4)) return rc;
  return WriteFunctionBody(L, file, 2, text);
}

int DosReadFunction(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  char magic[4];
  if (int rc = ReadDosBytes(file, magic, 4)) return rc;
  const bool text = std::memcmp(magic, kQzFunctionMagicText, 4) == 0;
  // Neither magic matched. The four bytes are already consumed, so the position stays past them
  // and a script that wants to try something else has to seek back.
  if (!text && std::memcmp(magic, kQzFunctionMagicBinary, 4) != 0) return kErrNoFunctionAtOffset;
  if (int rc = ReadFunctionBody(L, file, text)) return rc;
  return 1;
}

int DosWriteTable(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  qzDosFileHandle* file = nullptr;
  if (int rc = WritableFileArg(L, &file)) return rc;
  VmCheckTable(L, 2);
  const bool text = FlagArg(L, 3);
  // Text and binary tables share one magic, unlike functions. The choice is handed to
  // WriteTableBody, and ReadTableBody gets no flag, so the body itself has to tell the two apart.
  if (int rc = WriteDosBytes(file, kQzTableMagic, 4)) return rc;
  return WriteTableBody(L, 2, file, text);
}

int DosReadTable(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  char magic[4];
  if (int rc = ReadDosBytes(file, magic, 4)) return rc;
  if (std::memcmp(magic, kQzTableMagic, 4) != 0) return kErrNoTableAtOffset;
  // The body reader is expected to leave the finished table on the stack top, where the return of
  // 1 picks it up as the result.
  if (int rc = ReadTableBody(L, file)) return rc;
  return 1;
}

// ---- paths, directories and attributes

// A script callback of CopyFile or DeleteFile: the function at one stack index, the userdata at another (0: none).
class ScriptCallback final : public DosCallback {
 public:
  // Keeps stack indexes, not values, so the function and the userdata must stay at their places
  // for as long as the copy or delete runs.
  ScriptCallback(qzVmState* L, int function, int userdata) : L_(L), function_(function), userdata_(userdata) {}
  // Builds a message table, calls the script function with it and hands the one result back
  // through *answer and *isNumber. A nonzero return is the error code of the failed call.
  int call(const qzDosMessage& m, double* answer, bool* isNumber) override {
    // Four slots cover the deepest point built here by hand: function, table, key and userdata
    // value.
    VmCheckStack(L_, 4);
    VmPushValue(L_, function_);
    VmNewTable(L_);
    SetFieldInt(L_, "action", m.action);
    // Empty strings and negative counts mean the message has no such value, and the field is left
    // out, so the script sees nil. A count of 0 is real and is passed on.
    if (!m.source.empty()) SetFieldString(L_, "source", m.source.c_str());
    if (!m.destination.empty()) SetFieldString(L_, "destination", m.destination.c_str());
    if (!m.file.empty()) SetFieldString(L_, "file", m.file.c_str());
    if (m.copied >= 0) SetFieldNumber(L_, "copied", static_cast<double>(m.copied));
    if (m.filesize >= 0) SetFieldNumber(L_, "filesize", static_cast<double>(m.filesize));
    if (userdata_ != 0) {
      VmPushString(L_, "userdata");
      VmPushValue(L_, userdata_);
      // With key and value on top, the message table is third from the top.
      VmRawSet(L_, -3);
    }
    SetRuntimeOption(kQzTagCallbackNesting, 1);
    const int rc = VmProtectedCall(L_, 1, 1, 0);
    // Cleared before the result is looked at, so a failing callback does not leave the nesting
    // option set.
    SetRuntimeOption(kQzTagCallbackNesting, 0);
    if (rc) return rc;
    // The code lets the caller tell a returned 0 from a result that was no number at all:
    // *isNumber is true just when the code stays 0.
    int code = 0;
    *answer = VmGetCallbackNumber(L_, -1, &code);
    *isNumber = code == 0;
    // Pops the result, so a copy of many files does not let the stack grow with every message.
    VmSetTop(L_, -2);
    return 0;
  }

 private:
  qzVmState* L_;
  int function_, userdata_;
};

// The optional callback at `index` and its userdata after it: a function or kErrFunctionExpectedInArgument.
int CallbackArgs(qzVmState* L, int index, int* function, int* userdata) {
  const int n = VmGetTop(L);
  *function = *userdata = 0;
  // Only a missing argument means no callback; a nil written out in its place fails the type test
  // below.
  if (n < index) return 0;
  if (VmType(L, index) != kVmTagFunction) {
    // The message number is the position of the wrong argument, for example 4 for CopyFile and 2
    // for DeleteFile.
    SetErrorNumber(index);
    return kErrFunctionExpectedInArgument;
  }
  *function = index;
  // With index 4 and five arguments the function is at 4 and its userdata at 5; with four
  // arguments userdata stays 0, which ScriptCallback reads as none.
  if (n > index) *userdata = index + 1;
  return 0;
}

// The file information fields of the table on the stack top.
void SetFileInfoFields(qzVmState* L, const qzFileInfo& info) {
  SetFieldInt(L, "type", info.directory ? kQzDosTypeDirectory : kQzDosTypeFile);
  // Directories get no size field, so a script has to look at type before it uses size.
  if (!info.directory) SetFieldNumber(L, "size", static_cast<double>(info.size));
  SetFieldNumber(L, "flags", info.protection);
  SetFieldString(L, "time", FormatFileDate(info.modifyTime).c_str());
  SetFieldString(L, "lastaccesstime", FormatFileDate(info.accessTime).c_str());
}

void PushText(qzVmState* L, std::string_view text) { VmPushBytes(L, text.data(), text.size()); }

int DosExists(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view path = PathArg(L, 1);
  if (path.empty()) return kErrWrongUsage;
  // A missing path is an answer here, not an error as in IsDirectory. A name with a NUL byte
  // counts as missing without asking the system.
  VmPushNumber(L, !HasNulByte(path) && qzosGetPathKind(path) != QZOS_PATH_MISSING ? 1 : 0);
  return 1;
}

int DosFileSize(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view path = PathArg(L, 1);
  if (path.empty()) return kErrWrongUsage;
  qzFileInfo info;
  const bool found = !HasNulByte(path) && qzosStatPath(path, &info, true) != QZOS_PATH_MISSING;
  // -1 stands for a missing path, because 0 is the proper size of an empty file.
  VmPushNumber(L, found ? static_cast<double>(info.size) : -1);
  return 1;
}

int DosIsDirectory(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view path = PathArg(L, 1);
  SetFileErrorText(std::string(path).c_str());
  const qzosPathKind kind = HasNulByte(path) ? QZOS_PATH_MISSING : qzosGetPathKind(path);
  if (kind == QZOS_PATH_MISSING) return kErrLocking;
  VmPushNumber(L, kind == QZOS_PATH_DIRECTORY ? 1 : 0);
  return 1;
}

int DosPathPart(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  PushText(L, PathPartOf(PathArg(L, 1)));
  return 1;
}

int DosFilePart(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  PushText(L, FilePartOf(PathArg(L, 1)));
  return 1;
}

int DosFullPath(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  std::string joined;
  if (!DosJoinPath(PathArg(L, 1), PathArg(L, 2), &joined)) return kErrWrongUsage;
  PushText(L, joined);
  return 1;
}

int DosGetVolumeName(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view path = PathArg(L, 1);
  if (path.empty()) return kErrWrongUsage;
  char name[256];
  qzosGetVolumeName(path, name);
  VmPushString(L, name);
  return 1;
}

int DosGetVolumeInfo(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view path = PathArg(L, 1);
  const bool freeSpace = VmCheckNumber(L, 2) != 0;
  if (path.empty()) return kErrWrongUsage;
  uint64_t free = 0, used = 0;
  qzosGetVolumeInfo(path, &free, &used);
  // A nonzero second argument picks the free space and 0 picks the used space.
  VmPushNumber(L, static_cast<double>(freeSpace ? free : used));
  return 1;
}

// Stores the names at indexes 0 .. n - 1 of the table at `index` and "" at n.
void StoreNames(qzVmState* L, int index, const std::vector<std::string>& names) {
  int i = 0;
  for (const std::string& name : names) {
    VmPushNumber(L, i++);
    PushText(L, name);
    // The pushes above shift negative indexes, so the table's index has to be an absolute one. For
    // the names a and b the table gets a at 0, b at 1 and "" at 2.
    VmRawSet(L, index);
  }
  // Entries beyond n from an earlier use of the table are not cleared, so the "" is what marks the
  // end of the list.
  VmPushNumber(L, i);
  VmPushString(L, "");
  VmRawSet(L, index);
}

int DosReadDirectory(qzVmState* L) {
  CheckArgCount(L, 3, 4);
  const std::string_view path = PathArg(L, 1);
  VmCheckTable(L, 2);
  VmCheckTable(L, 3);
  // Sorting is the default; a 0 as fourth argument keeps the order in which ListDirectory
  // delivered the names.
  const bool sort = VmOptNumber(L, 4, 1) != 0;
  std::vector<std::string> files, directories;
  if (int rc = ListDirectory(path, &files, &directories)) return rc;
  if (sort) {
    // Byte order, as the system library's Sort orders strings without a comparison function.
    std::sort(files.begin(), files.end());
    std::sort(directories.begin(), directories.end());
  }
  StoreNames(L, 2, files);
  StoreNames(L, 3, directories);
  // The counts leave out the closing "" entry, so the last name is at count - 1.
  VmPushNumber(L, static_cast<double>(files.size()));
  VmPushNumber(L, static_cast<double>(directories.size()));
  return 2;
}

int DosOpenDirectory(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  bool automatic = false;
  const int32_t number = GetNewObjectId(L, 1, &automatic);
  qzDirHandle* handle = nullptr;
  if (int rc = OpenDirHandle(number, automatic, PathArg(L, 2), &handle)) return rc;
  if (!automatic) return 0;
  PushObjectRef(L, handle->id);
  return 1;
}

int DosNextDirectoryEntry(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDirHandle* handle = nullptr;
  if (int rc = FindDirHandle(GetObjectRef(L, 1), &handle)) return rc;
  std::string name;
  qzFileInfo info;
  // At the end the script gets no value and no error. The handle stays open until CloseDirectory
  // or the library's shutdown.
  if (!NextDirHandleEntry(handle, &name, &info)) return 0;
  VmNewTable(L);
  VmPushString(L, "name");
  PushText(L, name);
  VmRawSet(L, -3);
  SetFileInfoFields(L, info);
  return 1;
}

int DosCloseDirectory(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDirHandle* handle = nullptr;
  if (int rc = FindDirHandle(GetObjectRef(L, 1), &handle)) return rc;
  CloseDirHandle(handle);
  return 0;
}

int DosGetFileAttributes(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view path = PathArg(L, 1);
  SetFileErrorText(std::string(path).c_str());
  qzFileInfo info;
  if (HasNulByte(path) || qzosStatPath(path, &info, true) == QZOS_PATH_MISSING) return kErrLocking;
  char full[QZOS_PATH_MAX];
  if (!qzosFullPath(path, full)) return kErrLocking;
  VmNewTable(L);
  SetFieldString(L, "path", full);
  SetFileInfoFields(L, info);
  return 1;
}

// The path must exist. Flags and times are optional and are applied in that order, so when a date
// turns out to be malformed, new flags are already in place but neither time has been changed.
int DosSetFileAttributes(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view path = PathArg(L, 1);
  VmCheckTable(L, 2);
  const std::string p(path);
  SetFileErrorText(p.c_str());
  qzFileInfo info;
  if (HasNulByte(path) || qzosStatPath(path, &info, true) == QZOS_PATH_MISSING) return kErrLocking;
  double flags = 0;
  bool found = false;
  GetFieldNumber(L, 2, "flags", &flags, &found);
  if (found && !qzosSetProtection(p, qzDoubleToUInt32Clamped(flags))) return kErrSettingFileAttributes;
  // Starts from the file's present times, because both are set in one call: a table with just one
  // of the two fields then keeps the other time as it was. The order matches the keys below.
  uint32_t times[2] = {info.accessTime, info.modifyTime};
  bool anyTime = false;
  const char* keys[2] = {"lastaccesstime", "time"};
  for (int i = 0; i < 2; ++i) {
    VmPushString(L, keys[i]);
    VmRawGet(L, 2);
    if (VmType(L, -1) != kVmTagNil) {
      size_t n = 0;
      const char* text = VmCheckStringField(L, -1, &n, keys[i]);
      if (int rc = ParseFileDate({text, n}, &times[i])) return rc;
      anyTime = true;
    }
    // Pops the field's value, nil or not, so the next key starts from the same stack height.
    VmSetTop(L, -2);
  }
  if (anyTime && !qzosSetFileDate(p, times[0], times[1])) return kErrSettingFileDate;
  return 0;
}

int DosMatchPattern(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view name = PathArg(L, 1), pattern = PathArg(L, 2);
  const int work = qzosAllocPattern();
  if (work == 0) return kErrOutOfMemory;
  // A pattern that cannot be parsed counts as no match and not as an error. The work area is
  // released below in either case.
  const bool match = qzosParsePattern(pattern, work) && qzosMatchPattern(work, name);
  qzosFreePattern(work);
  VmPushNumber(L, match ? 1 : 0);
  return 1;
}

int DosMakeDirectory(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view path = PathArg(L, 1);
  if (path.empty()) return kErrWrongUsage;
  // Handled here because MakeDirectories is not reached, so the message text has to be set by
  // hand.
  if (HasNulByte(path)) {
    SetFileErrorText(std::string(path).c_str());
    return kErrCreatingDirectory;
  }
  return MakeDirectories(path);
}

int DosDeleteFile(qzVmState* L) {
  CheckArgCount(L, 1, 3);
  const std::string_view path = PathArg(L, 1);
  if (path.empty()) return kErrWrongUsage;
  int function = 0, userdata = 0;
  if (int rc = CallbackArgs(L, 2, &function, &userdata)) return rc;
  ScriptCallback callback(L, function, userdata);
  // A null callback tells DeletePath that there is nobody to ask or inform; the object above is
  // then unused.
  return DeletePath(path, function ? &callback : nullptr);
}

int DosRename(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const std::string_view from = PathArg(L, 1), to = PathArg(L, 2);
  if (from.empty() || to.empty()) return kErrWrongUsage;
  // The file stays in its folder: only the new name's file part counts.
  const std::string target = PathPartOf(from) + std::string(FilePartOf(to));
  if (HasNulByte(from) || HasNulByte(to) || !qzosRename(from, target)) return kErrCouldNotRenameFile;
  return 0;
}

int DosChangeDirectory(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view path = PathArg(L, 1);
  // The outcome is not reported to the script; GetCurrentDirectory shows where it really is.
  if (!HasNulByte(path)) qzosChangeDir(path);
  return 0;
}

int DosGetCurrentDirectory(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  char full[QZOS_PATH_MAX];
  if (!qzosFullPath(".", full)) return kErrLockingDirectory;
  VmPushString(L, full);
  return 1;
}

int DosGetTempFileName(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  std::string name;
  if (int rc = NewTempFileName(&name)) return rc;
  PushText(L, name);
  return 1;
}

int DosDefineVirtualFile(qzVmState* L) {
  CheckArgCount(L, 4, 4);
  const std::string_view file = PathArg(L, 1);
  const uint32_t offset = VmCheckUInt32(L, 2);
  const uint32_t length = VmCheckUInt32(L, 3);
  const std::string_view name = PathArg(L, 4);
  // The target name may be empty, but the file may not, and neither may hold a NUL byte. Whether
  // the file exists is not tested in this handler.
  if (length == 0 || file.empty() || HasNulByte(file) || HasNulByte(name)) return kErrWrongUsage;
  std::vector<char> buffer(QZOS_PATH_MAX + 1024);
  if (MakeChunkName(name, buffer.data(), buffer.size(), offset, length, 0, file) == nullptr) return kErrWrongUsage;
  VmPushString(L, buffer.data());
  return 1;
}

// Execute and Run: a program runs from an argument vector (no shell); a document opens with its application.
int StartCommandLine(qzVmState* L, bool wait) {
  CheckArgCount(L, 1, 1);
  size_t length = 0;
  const char* line = VmCheckString(L, 1, &length);
  std::vector<std::string> argv;
  if (int rc = SplitCommandLine({line, length}, &argv)) return rc;
  // Relies on SplitCommandLine returning an error when the line holds no word, since argv[0] must
  // exist.
  const std::string name = argv[0];
  SetFileErrorText(name.c_str());
  // Tested after the split so that the message text already holds the program's name.
  if (HasNulByte({line, length})) return kErrCannotReadFile;
  // A program linked into the applet is copied out once and runs from there.
  const char* resolved = ResolveLinkedFile(L, name.c_str(), false);
  std::string program = resolved != nullptr ? resolved : name;
  // A changed name means the lookup found a linked file, which must exist as a real file on disk
  // before the system can start it.
  if (program != name) {
    std::string copy;
    if (int rc = ExtractLinkedProgram(program, name, &copy)) return rc;
    program = copy;
  } else if (name.find('/') == std::string::npos) {
    // A bare name is a program on the search path before it is anything in the current folder, so a file
    // dropped there under a program's name does not run in its place.
    std::string found;
    // When the search path has no such program the bare name stays, and the tests below then look
    // for it in the current folder.
    if (qzosFindProgram(name, &found)) program = found;
  }
  // What is not executable is either a regular file, treated as a document, or a directory, device
  // or missing name, reported as unreadable.
  if (!qzosIsExecutableFile(program)) {
    if (qzosGetPathKind(program) != QZOS_PATH_FILE) {
      SetFileErrorText(name.c_str());
      return kErrCannotReadFile;
    }
    qzosOpenWithDefaultApp(program);  // a document: its application's outcome is not reported
    return 0;
  }
  // Names the file in the current folder outright: "tool" becomes "./tool", so starting it needs
  // no search path.
  if (program.find('/') == std::string::npos) program = "./" + program;
  argv[0] = program;
  int64_t pid = 0;
  if (qzosStartProgram(argv, &pid) != 0) return kErrCannotReadFile;
  if (wait) {
    // The display stays alive while the program runs; a stop request ends the wait, not the program. What the
    // user types or clicks meanwhile is not kept for later; window events and close requests are.
    const DiscardInputWhileWaiting noInput;
    while (!qzosProgramEnded(pid)) {
      if (qzosCheckEvents(L, nullptr) || IsStopRequested()) {
        // Release is called when this code stops following a program that may still be running,
        // here and in Run below. The loop's normal end, after the program has ended, does without
        // it.
        qzosReleaseProgram(pid);
        return 0;
      }
      // The short pause keeps the wait from using a whole processor.
      qzosDelay(nullptr, 10);
    }
    return 0;
  }
  qzosReleaseProgram(pid);
  return 0;
}

int DosExecute(qzVmState* L) { return StartCommandLine(L, true); }
int DosRun(qzVmState* L) { return StartCommandLine(L, false); }

int DosCopyFile(qzVmState* L) {
  CheckArgCount(L, 2, 5);
  const std::string_view source = PathArg(L, 1), destination = PathArg(L, 2);
  // A nil in third place counts as no new name, so a script can still pass a callback as the
  // fourth argument without renaming anything.
  const std::string_view newName = VmGetTop(L) >= 3 && VmType(L, 3) != kVmTagNil ? PathArg(L, 3) : std::string_view();
  int function = 0, userdata = 0;
  if (int rc = CallbackArgs(L, 4, &function, &userdata)) return rc;
  ScriptCallback callback(L, function, userdata);
  return CopyPath(source, destination, newName, function ? &callback : nullptr);
}

// ---- compressed files

// The source and destination of CompressFile and DecompressFile; a name with a NUL byte cannot be opened.
int PackPaths(qzVmState* L, const char** source, const char** destination) {
  // The pointers handed back lead into the VM's strings, so the two arguments must stay on the
  // stack until the packing is done. They carry no length, which is why a NUL byte inside a name
  // has to be caught here.
  const std::string_view from = PathArg(L, 1), to = PathArg(L, 2);
  *source = from.data();
  *destination = to.data();
  if (HasNulByte(from)) {
    SetFileErrorText(std::string(from).c_str());
    return kErrCannotReadFile;
  }
  if (HasNulByte(to)) {
    SetFileErrorText(std::string(to).c_str());
    return kErrCannotWriteFile;
  }
  return 0;
}

// CompressFile(source, destination): the size of the packed file.
int DosCompressFile(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const char* source = nullptr;
  const char* destination = nullptr;
  if (int rc = PackPaths(L, &source, &destination)) return rc;
  uint64_t size = 0;
  // The same magic is given to InflateFile in DosDecompressFile; the two must stay equal or packed
  // files could no longer be unpacked.
  if (int rc = DeflateFile(kQzPackMagic, source, destination, &size)) return rc;
  VmPushNumber(L, static_cast<double>(size));
  return 1;
}

// DecompressFile(source, destination): the size of the unpacked file.
int DosDecompressFile(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const char* source = nullptr;
  const char* destination = nullptr;
  if (int rc = PackPaths(L, &source, &destination)) return rc;
  uint64_t size = 0;
  if (int rc = InflateFile(kQzPackMagic, source, destination, 0, &size)) return rc;
  VmPushNumber(L, static_cast<double>(size));
  return 1;
}

}  // namespace

// The extern is needed: a const object at namespace scope is otherwise private to its source file.
// The null pair closes the list, which carries no count.
extern const qzCommand gDosCommands[] = {
#include "libs/dos/dos_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gDosConstants[] = {
#include "libs/dos/dos_constants.inc"
    {nullptr, nullptr, 0}};

int OpenDosLibrary(qzVmState* L) {
  // The sources are installed first, so GetAttribute can answer for files and directories by the
  // time a script can call the library.
  InstallDosAttributeSources();
  return RegisterLibraryTables(L, "dos", gDosCommands, gDosConstants);
}

// Dos files are closed before the temporary file list is dealt with, so no file handle of this
// library is still open at that point. Write errors found by these closes are not reported.
void FreeDosObjects() {
  CloseAllDosFiles();
  DeleteTempFileList();
  CloseAllDirHandles();
}
