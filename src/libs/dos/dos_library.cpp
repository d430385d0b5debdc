// The "dos" library: its command and constants tables, its open routine, and its commands. The handlers read and
// check arguments; the work is in dos_files.cpp (file handles).
#include <cstring>
#include <string>
#include <string_view>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "libs/dos/dos_files.h"
#include "libs/dos/dos_library.h"
#include "libs/dos/dos_tables.h"
#include "runtime/files/compressed.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"

namespace {

// A path argument with its length, so that a NUL byte inside it is seen.
std::string_view PathArg(qzVmState* L, int index) {
  size_t length = 0;
  const char* text = VmCheckString(L, index, &length);
  return {text, length};
}

// A 64-bit integer argument (truncated; saturating, NaN 0).
int64_t Int64Arg(qzVmState* L, int index) {
  const double x = VmCheckNumber(L, index);
  if (!(x == x)) return 0;
  if (x >= 9223372036854775807.0) return INT64_MAX;
  if (x <= -9223372036854775807.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// The open file named by argument 1 that may be read (or written) from.
int FileArg(qzVmState* L, qzDosFileHandle** file) { return FindFileHandle(GetObjectRef(L, 1), file); }
int ReadableFileArg(qzVmState* L, qzDosFileHandle** file) {
  if (int rc = FileArg(L, file)) return rc;
  return (*file)->access == kQzAccessWrite ? kErrFileOpenedWriteOnly : 0;
}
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
  if (name.empty()) return kErrWrongUsage;
  // Files linked into the applet are found by their names when reading.
  std::string path(name);
  if (mode == kQzModeRead && !HasNulByte(name)) path = CheckFileArg(L, 2, false);
  PrintStatus("Opening file %s", path.c_str());
  qzDosFileHandle* file = nullptr;
  if (int rc = OpenDosFile(number, automatic, path, mode, &file)) {
    if (IsStatusLineOpen()) PrintStatusFailed();
    SetFileErrorText(std::string(name).c_str());
    return rc;
  }
  PrintStatusDone();
  if (!automatic) return 0;
  PushObjectRef(L, file->id);
  return 1;
}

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
  VmPushNumber(L, file->position == file->size ? 1 : 0);
  return 1;
}

// Reads n bytes of a big-endian number.
int ReadUnsigned(qzVmState* L, std::size_t n, uint64_t* value) {
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  unsigned char bytes[8] = {};
  if (int rc = ReadDosBytes(file, bytes, n)) return rc;
  uint64_t v = 0;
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
  VmPushNumber(L, static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v))));
  return 1;
}

int DosReadFloat(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  uint64_t v = 0;
  if (int rc = ReadUnsigned(L, 8, &v)) return rc;
  double d = 0;
  std::memcpy(&d, &v, sizeof d);
  VmPushNumber(L, d);
  return 1;
}

int DosReadLine(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  std::string line;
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
  if (n > file->size - file->position) return kErrReadBeyondEndOfFile;
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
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
  for (std::size_t i = 0; i < n; ++i) bytes[n - 1 - i] = static_cast<unsigned char>(value >> (8 * i));
  return WriteDosBytes(file, bytes, n);
}

int DosWriteChr(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  return WriteUnsigned(L, 1, VmCheckUInt32(L, 2));
}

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
  return WriteDosBytes(file, "\n", 1);
}

int DosWriteString(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  qzDosFileHandle* file = nullptr;
  if (int rc = WritableFileArg(L, &file)) return rc;
  size_t length = 0;
  const char* text = VmCheckString(L, 2, &length);
  const uint32_t n = VmCheckUInt32(L, 3);
  if (n > length) return kErrLengthExceedsString;
  return WriteDosBytes(file, text, n);
}

int DosSeek(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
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
  VmPushNumber(L, static_cast<double>(file->size));
  return 1;
}

int DosFlushFile(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = FileArg(L, &file)) return rc;
  FlushFileHandle(file->file);
  return 0;
}

int DosSetIOMode(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const uint32_t mode = VmCheckUInt32(L, 1);
  if (mode > 1) return kErrWrongUsage;
  SetDosIoMode(static_cast<int>(mode));
  return 0;
}

int DosCRC32(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  const std::string_view name = PathArg(L, 1);
  if (name.empty()) return kErrWrongUsage;
  uint32_t crc = 0;
  if (int rc = FileCrc32(name, &crc)) return rc;
  VmPushNumber(L, crc);
  return 1;
}

// ---- table and function files

// A flag argument: a number or boolean that is not 0 or false.
bool FlagArg(qzVmState* L, int index) {
  if (VmType(L, index) == kVmTagBoolean) return VmToBoolean(L, index);
  return VmOptNumber(L, index, 0) != 0;
}

// Reads the 4-byte magic at the file's position: 0 and the bytes, or the read error (1242 at the end).
int ReadMagic(qzDosFileHandle* file, char magic[4]) {
  if (file->position >= file->size) return kErrReadBeyondEndOfFile;
  return ReadDosBytes(file, magic, 4);
}

int DosWriteFunction(qzVmState* L) {
  CheckArgCount(L, 2, 3);
  qzDosFileHandle* file = nullptr;
  if (int rc = WritableFileArg(L, &file)) return rc;
  VmCheckFunction(L, 2);
  const bool text = FlagArg(L, 3);
  if (int rc = WriteDosBytes(file, text ? kQzFunctionMagicText : kQzFunctionMagicBinary, 4)) return rc;
  return WriteFunctionBody(L, file, 2, text);
}

int DosReadFunction(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  char magic[4];
  if (int rc = ReadMagic(file, magic)) return rc;
  const bool text = std::memcmp(magic, kQzFunctionMagicText, 4) == 0;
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
  if (int rc = WriteDosBytes(file, kQzTableMagic, 4)) return rc;
  return WriteTableBody(L, 2, file, text);
}

int DosReadTable(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  qzDosFileHandle* file = nullptr;
  if (int rc = ReadableFileArg(L, &file)) return rc;
  char magic[4];
  if (int rc = ReadMagic(file, magic)) return rc;
  if (std::memcmp(magic, kQzTableMagic, 4) != 0) return kErrNoTableAtOffset;
  if (int rc = ReadTableBody(L, file)) return rc;
  return 1;
}

// ---- compressed files

// The source and destination of CompressFile and DecompressFile; a name with a NUL byte cannot be opened.
int PackPaths(qzVmState* L, const char** source, const char** destination) {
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

extern const qzCommand gDosCommands[] = {
#include "libs/dos/dos_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gDosConstants[] = {
#include "libs/dos/dos_constants.inc"
    {nullptr, nullptr, 0}};

int OpenDosLibrary(qzVmState* L) { return RegisterLibraryTables(L, "dos", gDosCommands, gDosConstants); }

void FreeDosObjects() { CloseAllDosFiles(); }
