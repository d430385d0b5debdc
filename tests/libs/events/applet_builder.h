// Builds an applet from a listing with qzapplet.py: its labels come from the listing's .label directives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Writes the applet to `out`; size and position of display 1 when given (0 leaves the builder's defaults).
inline void BuildLabelledApplet(const std::string& listing, const std::string& out, int width = 0, int height = 0,
                                bool atOrigin = false) {
  std::string py = std::string("import sys; sys.path.insert(0, '") + QZ_SOURCE_DIR +
                   "/tests/support'); import qzapplet; a = qzapplet.Applet(); ";
  if (width > 0) py += "a.display_size(" + std::to_string(width) + ", " + std::to_string(height) + "); ";
  if (atOrigin) py += "a.display_position(0, 0); ";
  py +=
      "asm = a.set_listing(open(sys.argv[1]).read(), 'applet.qzs'); "
      "a.labels([(l['name'], l['position']) for l in asm.labels]); "
      "open(sys.argv[2], 'wb').write(a.build())";
  const std::string cmd = "python3 -c \"" + py + "\" " + listing + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}
