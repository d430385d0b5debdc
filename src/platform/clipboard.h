// The clipboard behind the qzos functions: text through SDL (UTF-8 there, Latin-1 here), pictures as PNG
// through xclip or wl-copy/wl-paste when a desktop and the program are there, else in a slot of this process.
// Only src/platform/ and tests include it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qz {

struct ClipboardState {
  std::string text;          // the text slot, used while SDL's video part is not up
  std::vector<uint8_t> png;  // the picture slot (no picture helper), empty when it holds none
  bool havePicture = false;  // the slot holds the last thing put on the clipboard
  bool looked = false;       // `seen` was taken
  uint64_t seen = 0;         // the clipboard's contents when last looked at (a hash)
};

// The picture helper that will be used ("xclip", "wl-clipboard"), or "" for the slot.
std::string ClipboardPictureHelper();
// True when the clipboard changed since the last call (or since the program last set it itself).
bool ClipboardChangedSinceLastLook();
// Queues a clipboard event (type 15) for every display that has a clipboard handler, in list order.
void QueueClipboardEvents();

}  // namespace qz
