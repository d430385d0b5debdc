// The "dos" library: its command and constants tables, its open routine, and the commands built so far.
#include "runtime/files/compressed.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "vm/api.h"

namespace {

// CompressFile(source, destination): the size of the packed file.
int DosCompressFile(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const char* source = VmCheckString(L, 1, nullptr);
  const char* destination = VmCheckString(L, 2, nullptr);
  uint64_t size = 0;
  if (int rc = DeflateFile(kQzPackMagic, source, destination, &size)) return rc;
  VmPushNumber(L, static_cast<double>(size));
  return 1;
}

// DecompressFile(source, destination): the size of the unpacked file.
int DosDecompressFile(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const char* source = VmCheckString(L, 1, nullptr);
  const char* destination = VmCheckString(L, 2, nullptr);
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
