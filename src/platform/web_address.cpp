// Web addresses open with the desktop's default application through the launcher (an argument vector, never a
// shell). Only a text that begins with a scheme is an address: that also keeps a text beginning with '-' from
// reaching the opener, which would read it as an option.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/qzos.h"

bool qzosIsWebAddress(std::string_view address) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (address.empty() || !letter(address.front())) return false;
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return true;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

int qzosOpenURL(const char* address) {
  const std::string_view text = address != nullptr ? address : "";
  if (!qzosIsWebAddress(text)) return 0;
  qz::Platform& p = qz::platform();
  if (!p.launcher) p.launcher = qz::makeDesktopLauncher();
  // Whether or not it opened, the caller goes on.
  p.launcher->openDocument(qzosToSystemText(text));
  return 0;
}
