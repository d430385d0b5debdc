// Fuzz target: the message catalog reader and lookups over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/error_codes.h"
#include "runtime/road/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadCatalogImage(std::span<const unsigned char>(data, size));
  std::size_t total = 0;
  for (uint32_t id = 0; id < 470; ++id)
    if (const char* text = GetMessageText(id)) total += std::strlen(text);
  (void)FormatErrorMessage(nullptr, kErrCouldNotFindBrush, nullptr, nullptr);
  FreeCatalog();
  return total == SIZE_MAX;
}
