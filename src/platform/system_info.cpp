// Facts about the machine the layer reports.
#include <unistd.h>

#include "platform/qzos.h"

// Multiplies page count by page size in 128 bits and caps the result at 0xFFFFFFFF; a failed
// sysconf query gives 0.
uint32_t qzosGetPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  unsigned __int128 bytes = static_cast<unsigned __int128>(pages) * static_cast<unsigned long>(pageSize);
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}
