// Table and function files from hostile bytes: reading must end with a table, a function or one of the runtime's
// codes, never crash, recurse without bound or allocate what the file only claims to hold. Input starting with
// "QZF" is read as a function file, anything else as a table file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/error_state.h"
#include "libs/dos/dos_files.h"
#include "libs/dos/dos_tables.h"
#include "runtime/road/command_errors.h"
#include "vm/api.h"

namespace {

// The scratch folder of this run, removed with everything in it when the fuzzer exits.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzfuzz-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    path = buf.data();
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::string& ScratchFile() {
  static const ScratchFolder folder;
  static const std::string path = folder.path + "/in";
  return path;
}

qzDosFileHandle* gFile = nullptr;

// Reads what the file holds, as ReadFunction and ReadTable do after their checks.
int ReadWhatever(qzVmState* L) {
  char magic[4];
  if (int rc = ReadDosBytes(gFile, magic, 4)) return rc;
  int rc = 0;
  if (std::memcmp(magic, kQzFunctionMagicBinary, 4) == 0) rc = ReadFunctionBody(L, gFile, false);
  else if (std::memcmp(magic, kQzFunctionMagicText, 4) == 0) rc = ReadFunctionBody(L, gFile, true);
  else if (std::memcmp(magic, kQzTableMagic, 4) == 0) rc = ReadTableBody(L, gFile);
  else return 0;
  if (rc) return rc;
  // What was read is written again and read back.
  qzDosFileHandle* out = nullptr;
  const std::string again = ScratchFile() + ".again";
  if (OpenDosFile(1, false, again, kQzModeReadWrite, &out) != 0) return 0;
  int wrote = VmType(L, -1) == kVmTagTable ? WriteTableBody(L, -1, out, false) : WriteFunctionBody(L, out, -1, true);
  if (wrote == 0) {
    SeekDosFile(out, 0);
    const int back = VmType(L, -1) == kVmTagTable ? ReadTableBody(L, out) : ReadFunctionBody(L, out, true);
    if (back != 0) __builtin_trap();
  }
  CloseDosFile(out);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetErrorState();
  InstallCommandRoad();
  const std::string& path = ScratchFile();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  qzVmState* L = VmOpen();
  if (L == nullptr) return 0;
  gErrorState.exitOnError = 0;
  if (OpenDosFile(0, true, path, kQzModeRead, &gFile) == 0) {
    VmPushCommand(L, ReadWhatever, 0);
    VmProtectedCall(L, 0, 0, 0);
    CloseAllDosFiles();
  }
  VmClose(L);
  return 0;
}
