// Text encoding at the system boundary: Latin-1 inside, UTF-8 outside.
#include <cstring>

#include "platform/qzos.h"

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length (0 when invalid) and the code point.
std::size_t decodeUtf8(std::string_view text, std::size_t i, uint32_t* cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  std::size_t len;
  uint32_t value;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, value = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, value = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, value = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (b & 0x3Fu);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

bool qzosIsValidUtf8(std::string_view text, bool* multibyte) {
  bool multi = false;
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    std::size_t len = decodeUtf8(text, i, &cp);
    if (len == 0) {
      if (multibyte) *multibyte = false;
      return false;
    }
    if (len > 1) multi = true;
    i += len;
  }
  if (multibyte) *multibyte = multi;
  return true;
}

std::string qzosLatin1ToUtf8(std::string_view latin1) {
  std::size_t high = 0;
  for (char c : latin1) high += static_cast<unsigned char>(c) >> 7;
  std::string out(latin1.size() + high, '\0');
  char* o = out.data();
  for (char c : latin1) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      *o++ = c;
    } else {
      *o++ = static_cast<char>(0xC0 | (b >> 6));
      *o++ = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string qzosUtf8ToLatin1(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    std::size_t len = decodeUtf8(utf8, i, &cp);
    if (len == 0) {  // not UTF-8 here: the byte is taken as Latin-1
      out.push_back(utf8[i]);
      ++i;
      continue;
    }
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : replacement);
    i += len;
  }
  return out;
}

std::string qzosToSystemText(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  bool multi = false;
  if (qzosIsValidUtf8(text, &multi) && multi) return std::string(text);
  return qzosLatin1ToUtf8(text);
}

std::string qzosFromSystemText(std::string_view text) {
  bool multi = false;
  if (!qzosIsValidUtf8(text, &multi) || !multi) return std::string(text);
  std::string latin1;
  latin1.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    std::size_t len = decodeUtf8(text, i, &cp);
    if (cp > 0xFF) return std::string(text);  // no Latin-1 form: keep the UTF-8 name
    latin1.push_back(static_cast<char>(cp));
    i += len;
  }
  // A Latin-1 text that reads as multi-byte UTF-8 would pass outward unchanged and name another file: keep
  // the name as the system gave it, so it always finds its file again.
  bool latinMulti = false;
  if (qzosIsValidUtf8(latin1, &latinMulti) && latinMulti) return std::string(text);
  return latin1;
}

bool qzosFromSystemText(std::string_view text, std::span<char> buffer) {
  std::string converted = qzosFromSystemText(text);
  if (buffer.empty()) return false;
  if (converted.size() >= buffer.size() || converted.find('\0') != std::string::npos) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer.data(), converted.data(), converted.size());
  buffer[converted.size()] = '\0';
  return true;
}

bool qzosIsGraphChar(int code) {
  // Texts are Latin-1 whatever the process locale: its printable non-blank characters.
  return (code >= 33 && code <= 126) || (code >= 161 && code <= 255);
}
