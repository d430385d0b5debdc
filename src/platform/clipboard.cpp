// The clipboard: text through SDL (which keeps it in the process under its dummy driver), converted between
// Latin-1 and UTF-8; pictures as PNG through xclip (X11) or wl-copy/wl-paste (Wayland) when they are installed
// and a desktop is there, else in a slot of this process. Every change the program makes, and every change of
// another program noticed when the program is activated again, queues a clipboard event for the displays with
// a clipboard handler.
#include "platform/clipboard.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/pixels.h"
#include "platform/child_process.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"

namespace qz {
namespace {

ClipboardState& State() {
  auto& c = platform().clipboard;
  if (!c) c = std::make_unique<ClipboardState>();
  return *c;
}

bool SdlClipboard() { return platform().win && platform().win->sdlVideo; }

// The clipboard's text in UTF-8 ("" when it holds none); false when it cannot be read.
bool ReadSystemText(std::string* utf8) {
  utf8->clear();
  if (!SdlClipboard()) {
    *utf8 = State().text;
    return true;
  }
  if (SDL_HasClipboardText() != SDL_TRUE) return true;
  char* text = SDL_GetClipboardText();
  if (text == nullptr) return false;
  *utf8 = text;
  SDL_free(text);
  return true;
}

bool WriteSystemText(const std::string& utf8) {
  if (!SdlClipboard()) {
    State().text = utf8;
    return true;
  }
  return SDL_SetClipboardText(utf8.c_str()) == 0;
}

// Line ends as line feeds: CR LF first, then each lone CR (a CR LF must not become two line feeds).
std::string UnifyLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// -- the picture helpers

bool Wayland() {
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return w != nullptr && *w != '\0';
}

std::vector<std::string> HelperTypesArgs(const std::string& helper) {
  if (helper == "xclip") return {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"};
  return {"wl-paste", "--list-types"};
}
std::vector<std::string> HelperReadArgs(const std::string& helper) {
  if (helper == "xclip") return {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"};
  return {"wl-paste", "--no-newline", "--type", "image/png"};
}
std::vector<std::string> HelperWriteArgs(const std::string& helper) {
  if (helper == "xclip") return {"xclip", "-selection", "clipboard", "-t", "image/png", "-i"};
  return {"wl-copy", "--type", "image/png"};
}

// The kinds of data the clipboard offers, through the helper; empty when it offers none or cannot say.
std::vector<std::string> HelperTypes(const std::string& helper) {
  std::string out;
  if (RunProgram(HelperTypesArgs(helper), {}, &out, nullptr) != 0) return {};
  return OutputLines(out);
}

// The clipboard's kind, given whether it holds text.
int PictureKind(bool haveText) {
  if (haveText) return QZOS_CLIPBOARD_TEXT;
  const std::string helper = ClipboardPictureHelper();
  if (helper.empty()) return State().havePicture ? QZOS_CLIPBOARD_IMAGE : QZOS_CLIPBOARD_EMPTY;
  const std::vector<std::string> types = HelperTypes(helper);
  if (types.empty()) return QZOS_CLIPBOARD_EMPTY;
  for (const std::string& t : types)
    if (t.rfind("image/", 0) == 0) return QZOS_CLIPBOARD_IMAGE;
  // An X11 selection always offers its bookkeeping targets; only they mean nothing is there.
  for (const std::string& t : types)
    if (t != "TARGETS" && t != "TIMESTAMP" && t != "MULTIPLE" && t != "SAVE_TARGETS") return QZOS_CLIPBOARD_UNKNOWN;
  return QZOS_CLIPBOARD_EMPTY;
}

// The PNG bytes of the clipboard's picture; false when there is none.
bool ReadPicturePng(std::string* png) {
  const std::string helper = ClipboardPictureHelper();
  if (helper.empty()) {
    if (!State().havePicture) return false;
    png->assign(State().png.begin(), State().png.end());
    return true;
  }
  return RunProgram(HelperReadArgs(helper), {}, png, nullptr) == 0 && !png->empty();
}

// A hash of what the clipboard holds now (FNV-1a over the kind and the text).
uint64_t ContentsHash() {
  std::string text;
  ReadSystemText(&text);
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::string_view bytes) {
    for (const char c : bytes) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  mix(text);
  const int kind = PictureKind(!text.empty());
  mix(std::string_view(reinterpret_cast<const char*>(&kind), sizeof kind));
  if (kind == QZOS_CLIPBOARD_IMAGE && ClipboardPictureHelper().empty()) {
    const std::vector<uint8_t>& png = State().png;
    mix(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  }
  return h;
}

// The program changed the clipboard itself: what it holds now counts as seen, and the displays hear of it.
void ChangedHere() {
  State().seen = ContentsHash();
  State().looked = true;
  QueueClipboardEvents();
}

}  // namespace

std::string ClipboardPictureHelper() {
  if (!HaveDesktop()) return {};
  if (Wayland() && InPath("wl-copy") && InPath("wl-paste")) return "wl-clipboard";
  const char* x = std::getenv("DISPLAY");
  if (x != nullptr && *x != '\0' && InPath("xclip")) return "xclip";
  return {};
}

bool ClipboardChangedSinceLastLook() {
  ClipboardState& s = State();
  const uint64_t now = ContentsHash();
  const bool changed = s.looked && now != s.seen;
  s.seen = now;
  s.looked = true;
  return changed;
}

}  // namespace qz

int qzosGetClipboardType(int* kind) {
  std::string text;
  if (!qz::ReadSystemText(&text)) return kErrReadingClipboard;
  *kind = qz::PictureKind(!text.empty());
  return 0;
}

int qzosGetClipboard(int* kind, std::string* text, qzClipboardPicture* picture) {
  std::string utf8;
  if (!qz::ReadSystemText(&utf8)) return kErrReadingClipboard;
  *kind = qz::PictureKind(!utf8.empty());
  if (*kind == QZOS_CLIPBOARD_TEXT) {
    *text = qz::UnifyLineEnds(qzosUtf8ToLatin1(utf8, '?'));
    return 0;
  }
  if (*kind != QZOS_CLIPBOARD_IMAGE) return 0;
  std::string png;
  if (!qz::ReadPicturePng(&png)) return kErrReadingClipboard;
  int32_t width = 0, height = 0;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  if (int rc = qzosDecodeImage(bytes, &width, &height, &pixels, &alpha)) return rc;
  picture->width = width;
  picture->height = height;
  picture->hasAlpha = alpha != nullptr;
  picture->argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      const uint32_t a = alpha != nullptr ? alpha->data[static_cast<std::size_t>(y) * alpha->bytesPerRow + x] : 255u;
      picture->argb[i] = (a << 24) | (pixels[i] & 0xFFFFFFu);
    }
  }
  FreeMemory(pixels);
  if (alpha != nullptr) {
    if (!alpha->notOwned) FreeMemory(alpha->data);
    FreeMemory(alpha);
  }
  return 0;
}

int qzosSetClipboard(int kind, std::string_view text, const qzClipboardPicture* picture) {
  qz::ClipboardState& s = qz::State();
  if (kind == QZOS_CLIPBOARD_TEXT) {
    // Line feeds stay as they are; characters stop at a zero byte, as the text is handed over.
    const std::string_view upToZero = text.substr(0, text.find('\0'));
    if (!qz::WriteSystemText(qzosLatin1ToUtf8(upToZero))) return kErrWritingClipboard;
    s.havePicture = false;
    s.png.clear();
    qz::ChangedHere();
    return 0;
  }
  if (kind != QZOS_CLIPBOARD_IMAGE || picture == nullptr || picture->width <= 0 || picture->height <= 0 ||
      picture->argb.size() != static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height))
    return kErrWritingClipboard;
  std::vector<uint32_t> words = picture->argb;  // the encoder reorders its input in place
  qzosData* data = nullptr;
  if (int rc = qzosSaveImage(nullptr, words.data(), picture->width, picture->height, picture->width * 4, QZOS_IMAGE_PNG,
                             picture->hasAlpha ? 1 : 0, 0, 0, &data))
    return rc;
  const uint8_t* bytes = nullptr;
  const std::size_t size = qzosGetDataBytes(data, &bytes);
  std::vector<uint8_t> png(bytes, bytes + size);
  qzosReleaseData(data);
  const std::string helper = qz::ClipboardPictureHelper();
  if (!helper.empty()) {
    const std::string_view input(reinterpret_cast<const char*>(png.data()), png.size());
    if (qz::RunProgram(qz::HelperWriteArgs(helper), input, nullptr, nullptr) != 0) return kErrWritingClipboard;
    s.havePicture = false;
    s.png.clear();
  } else {
    // The slot holds the picture; the text the clipboard held goes.
    if (!qz::WriteSystemText("")) return kErrWritingClipboard;
    s.png = std::move(png);
    s.havePicture = true;
  }
  qz::ChangedHere();
  return 0;
}

int qzosClearClipboard() {
  qz::ClipboardState& s = qz::State();
  if (!qz::WriteSystemText("")) return kErrWritingClipboard;
  s.havePicture = false;
  s.png.clear();
  const std::string helper = qz::ClipboardPictureHelper();
  if (helper == "wl-clipboard") qz::RunProgram({"wl-copy", "--clear"}, {}, nullptr, nullptr);
  qz::ChangedHere();
  return 0;
}
