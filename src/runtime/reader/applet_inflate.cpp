/*
 * Inflates a compressed applet into a temporary file and points the caller's path and offset at
 * the result.
 */
#include "runtime/reader/applet_inflate.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/qzos.h"
#include "runtime/files/compressed.h"

int InflateCompressedApplet(qzCmdLineConfig* config, uint32_t& appletOffset, qzTempFileRegistrar& registerTempFile) {
  char temp[kQzPathSize];
  if (qzosTempName(temp) == nullptr) {
    SetErrorText("temporary file");
    return kErrCannotWriteFile;
  }
  // Registered before inflating, so that a half-written file is listed for deletion too.
  if (int rc = registerTempFile(temp)) return rc;
  if (int rc = InflateFile(kQzCompressedAppletMagic, config->appletPath, temp, appletOffset, nullptr)) return rc;
  std::memcpy(config->appletPath, temp, sizeof temp);
  appletOffset = 0;
  return 0;
}
