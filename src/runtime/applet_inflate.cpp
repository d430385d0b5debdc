/*
 * Unpacks a compressed applet into a temporary file and points the configuration at that file, so
 * later reading sees a plain applet.
 */
#include "runtime/applet_inflate.h"

#include <cstring>

#include "base/error_codes.h"
#include "libs/dos/compressed.h"
#include "platform/qzos.h"
#include "runtime/error_state.h"
#include "runtime/startup.h"

int InflateCompressedApplet(qzCmdLineConfig* config) {
    char temp[kQzPathSize];
    if (qzosTempName(temp) == nullptr) {
        SetErrorText("temporary file");
        return kErrCannotWriteFile;
    }
    // Registered before inflating, so that shutdown also deletes a partly written file.
    if (int rc = AddTempFile(temp)) return rc;
    if (int rc = InflateFile(kQzCompressedAppletMagic, config->appletPath, temp, gAppletOffset, nullptr)) return rc;
    std::memcpy(config->appletPath, temp, sizeof temp);
    gAppletOffset = 0;
    return 0;
}
