// Bytes as a JSON string for the applet builder's description files, which it reads back as Latin-1: printable
// ASCII as it is, every other byte as \u00XX.
#pragma once

#include <cstdio>
#include <string>

inline std::string JsonBytes(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    }
  }
  return out + "\"";
}
