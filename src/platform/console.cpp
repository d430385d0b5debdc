// Console output: Latin-1 in, UTF-8 out.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qzos.h"

// Formats printf-style messages and writes them to stdout or, for stream 2, to stderr, which is
// flushed after each write; qzosToSystemText turns the text into UTF-8 on the way out.
void qzosConsoleWrite(int stream, std::string_view text) {
  std::string out = qzosToSystemText(text);
  FILE* f = stream == 2 ? stderr : stdout;
  std::fwrite(out.data(), 1, out.size(), f);
  if (stream == 2) std::fflush(f);
}

namespace {

void consolePrint(int stream, const char* format, va_list args) {
  // Formatting uses up a va_list, and a long message is formatted twice, so the measuring pass
  // runs on a copy.
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the terminator: 511 characters still fit the buffer, 512 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    qzosConsoleWrite(stream, std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<std::size_t>(n));
  qzosConsoleWrite(stream, big);
}

}  // namespace

void qzosDebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consolePrint(1, format, args);
  va_end(args);
}

void qzosErrorPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  consolePrint(2, format, args);
  va_end(args);
}
