// Window names and window reads from hostile input. The input's first line is the text between ":::chunk" and
// the host path; the bytes after it drive seeks and reads, checked against a model of the window: no read may
// return a byte from outside the window or a byte other than the host file's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/file_layer.h"

namespace {

// Writes one host file of known bytes on the first input, then for each input tries to open a
// window onto that file by name. If it opens, the rest of the input runs as three-byte operations,
// and each result is compared with pos, a model of the handle's position. Any mismatch aborts,
// which the fuzzer reports as a crash.
constexpr int64_t kHostSize = 4096;

struct Host {
  std::string path;
  std::vector<unsigned char> bytes;
  Host() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzfuzzwin-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    path = std::string(buf.data()) + "/host.bin";
    bytes.resize(kHostSize);
    // Values step by 7 modulo 256 (3, 10, 17, ...), so any 256 consecutive bytes differ and a read
    // that is off by a few bytes shows up.
    for (int64_t i = 0; i < kHostSize; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + 3);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
};

Host& TheHost() {
  static Host h;
  return h;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  std::string_view middle = input.substr(0, newline);
  std::string_view ops = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  // The name is passed as a C string, so a NUL here would cut it off before the host path.
  if (middle.find('\0') != std::string_view::npos) return 0;
  std::string name = ":::chunk" + std::string(middle) + "/" + host.path;
  qzFileHandle* h = OpenFileHandle(name.c_str(), kQzOpenRead);
  if (h == nullptr) return 0;
  Check(h->isWindow == 1);
  const int64_t start = h->windowStart, length = h->size;
  // These bounds also keep the later comparisons inside host.bytes.
  Check(start >= 0 && length >= 0 && start + length <= kHostSize);
  Check(OpenFileHandle(name.c_str(), kQzOpenWrite) == nullptr);
  int64_t pos = 0;
  unsigned char buf[300];
  for (std::size_t i = 0; i + 2 < ops.size(); i += 3) {
    int op = static_cast<unsigned char>(ops[i]) % 4;
    int arg = static_cast<int16_t>(static_cast<unsigned char>(ops[i + 1]) |
                                   (static_cast<unsigned char>(ops[i + 2]) << 8));
    if (op == 0) {
      int mode = (arg & 3) % 3;
      // The shift keeps the sign and gives -8192 to 8191, enough to overshoot both ends: arg -6
      // yields mode 2 and offset -2.
      int64_t offset = arg >> 2;
      int64_t base = mode == kQzSeekStart ? 0 : mode == kQzSeekCurrent ? pos : length;
      // The seek must return the position from before the move, which pos still holds.
      Check(SeekFileHandle(h, offset, mode) == pos);
      int64_t target = base + offset;
      pos = target < 0 ? 0 : target > length ? length : target;
      Check(h->position == pos);
    } else if (op == 1) {
      std::size_t n = static_cast<std::size_t>(arg & 0xFF) + 1;
      std::size_t got = ReadFileHandle(h, buf, n);
      // pos never exceeds length, so this can't go negative: with length 10 and pos 7, a request
      // for 5 must give 3.
      std::size_t want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(n), length - pos));
      Check(got == want);
      Check(std::memcmp(buf, host.bytes.data() + start + pos, got) == 0);
      pos += static_cast<int64_t>(got);
    } else if (op == 2) {
      int c = ReadFileHandleChar(h);
      if (pos >= length) {
        Check(c == -1);
      } else {
        Check(c == host.bytes[static_cast<std::size_t>(start + pos)]);
        ++pos;
      }
    } else {
      Check(IsFileHandleAtEnd(h) == (pos >= length));
    }
    Check(h->position == pos);
  }
  Check(CloseFileHandle(h) == 1);
  return 0;
}
