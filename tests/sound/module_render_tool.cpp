// Renders a module file through the replayer into raw interleaved 16-bit stereo frames at 48000 Hz, for the
// comparison with the reference model: module_render MODULE FRAMES OUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/error_codes.h"
#include "sound/module_replayer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: module_render MODULE FRAMES OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto m = std::make_unique<qzModule>();
  const int rc = InitModule(*m, std::move(bytes), 48000);
  if (rc != kOk) {
    std::printf("error %d\n", rc);
    return 1;
  }
  const int frames = std::atoi(argv[2]);
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  // Several render calls of odd sizes, as the engine makes them.
  int done = 0;
  for (int chunk = 1; done < frames; chunk = chunk * 3 % 1021 + 1) {
    const int n = std::min(chunk, frames - done);
    auto* p = reinterpret_cast<uint8_t*>(out.data() + 2 * done);
    RenderModule(*m, p, p + 2, 4, n, 16, 2);
    done += n;
  }
  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
  return 0;
}
