// The inflation of a compressed applet ("QZZ") before the applet reader reads it.
#pragma once

#include <cstdint>

#include "runtime/reader/config.h"

// Lists a file that the runtime made for its own use, so that shutdown deletes it: 0 or an error code. Start-up
// supplies it; the reader and the inflater only hand their files over.
using qzTempFileRegistrar = int(const char* path);

// Inflates the compressed applet that starts at `appletOffset` in config->appletPath into a new temporary file,
// which `registerTempFile` lists for deletion. On success the temporary file becomes the applet path and
// `appletOffset` 0, so linked-file names point into it. 0 or an error code of the registrar or of InflateFile.
int InflateCompressedApplet(qzCmdLineConfig* config, uint32_t& appletOffset, qzTempFileRegistrar& registerTempFile);
