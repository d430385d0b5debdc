#include "runtime/reader/applet_inflate.h"

#include <cstring>

#include "runtime/files/compressed.h"
#include "platform/qzos.h"
#include "base/error_state.h"
#include "player/startup.h"

int InflateCompressedApplet(qzCmdLineConfig* config) {
    constexpr int kCannotWrite = 1052;
    char temp[kQzPathSize];
    if (qzosTempName(temp) == nullptr) {
        SetErrorText("temporary file");
        return kCannotWrite;
    }
    if (int rc = AddTempFile(temp)) return rc;
    if (int rc = InflateFile(kQzCompressedAppletMagic, config->appletPath, temp, gAppletOffset, nullptr)) return rc;
    std::memcpy(config->appletPath, temp, sizeof temp);
    gAppletOffset = 0;
    return 0;
}
