// Compressed files and compressed applets from hostile bytes: inflating must end with 0 or one of the runtime's
// codes, never crash, hang or grow memory; what inflates must be what was packed.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "runtime/files/compressed.h"

namespace {

struct Scratch {
  std::string dir, input, packed, output;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzfuzz-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    dir = buf.data();
    input = dir + "/in";
    packed = dir + "/packed";
    output = dir + "/out";
  }
};

Scratch& Files() {
  static Scratch s;
  return s;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string ReadFile(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[16384];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

bool KnownResult(int rc) {
  return rc == 0 || rc == kErrOutOfMemory || rc == kErrCouldNotWriteAllCharacters ||
         rc == kErrCouldNotReadAllCharacters || rc == kErrUnknownErrorCode ||
         (rc >= kErrZlibIO && rc <= kErrUnknownCompressionFormat);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& s = Files();
  if (!WriteFile(s.input, data, size)) return 0;
  // As a file of CompressFile and as a compressed applet at an offset the first byte chooses.
  int64_t offset = size > 0 ? data[0] % 16 : 0;
  uint64_t written = 0;
  if (!KnownResult(InflateFile(kQzPackMagic, s.input.c_str(), "/dev/null", 0, &written))) std::abort();
  if (!KnownResult(InflateFile(kQzCompressedAppletMagic, s.input.c_str(), "/dev/null", offset, &written))) std::abort();
  // The bytes themselves packed and unpacked again.
  if (DeflateFile(kQzPackMagic, s.input.c_str(), s.packed.c_str(), nullptr) != 0) std::abort();
  if (InflateFile(kQzPackMagic, s.packed.c_str(), s.output.c_str(), 0, &written) != 0) std::abort();
  std::string back = ReadFile(s.output);
  if (back.size() != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) std::abort();
  return 0;
}
