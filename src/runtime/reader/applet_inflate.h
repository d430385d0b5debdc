// The inflation of a compressed applet ("QZZ") before the applet reader reads it.
#pragma once

#include "runtime/reader/config.h"

// Inflates the compressed applet that starts at the global applet offset of config->appletPath into a new
// temporary file (listed for deletion at shutdown). On success the temporary file becomes the applet path and the
// global applet offset 0, so linked-file names point into it. 0 or an error code of InflateFile.
int InflateCompressedApplet(qzCmdLineConfig* config);
