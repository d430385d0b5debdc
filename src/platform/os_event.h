// Our own small record of one system event. The SDL adapter fills it from SDL_Event; tests build it directly,
// so the event translation is plain code that needs no window system.
#pragma once

#include <cstdint>
#include <string>

namespace qz {

enum class OsEventKind : uint8_t {
  None,
  MouseButton,  // button, down, x, y
  MouseMotion,  // x, y
  Wheel,        // wheelY (already un-flipped: positive = away from the user)
  KeyDown,      // key, scancode, mods, repeat
  KeyUp,        // key, scancode, mods
  Text,         // codepoint (one character of the typed text)
  Window,       // windowEvent, data1, data2
  DropBegin,
  DropFile,  // path (UTF-8)
  DropComplete,
  Quit,
  ClipboardUpdate,
  Wake,  // the audio thread or a timer woke the main loop
};

enum class OsWindowEvent : uint8_t {
  Close,
  FocusGained,
  FocusLost,
  Moved,    // data1, data2: client position on the screen
  Resized,  // data1, data2: client size, changed by the user
  Minimized,
  Maximized,
  Restored,
  Exposed,
  Enter,
  Leave,
};

// Mouse buttons in the window system's numbering.
inline constexpr int OS_BUTTON_LEFT = 1;
inline constexpr int OS_BUTTON_MIDDLE = 2;
inline constexpr int OS_BUTTON_RIGHT = 3;

// Modifier bits.
inline constexpr uint16_t OS_MOD_SHIFT = 0x1;
inline constexpr uint16_t OS_MOD_CTRL = 0x2;
inline constexpr uint16_t OS_MOD_ALT = 0x4;
inline constexpr uint16_t OS_MOD_SUPER = 0x8;

// Key values of key events: a character key gives its character (Latin-1 code, lower case as on the key cap);
// the special keys give the system's special key codes 256..290 directly; OS_KEY_NONE for keys that have
// no code (they queue nothing).
inline constexpr int32_t OS_KEY_NONE = -1;

struct OsEvent {
  OsEventKind kind = OsEventKind::None;
  uint32_t window = 0;  // back end window id; 0 when the event names no window
  uint64_t time = 0;    // clock microseconds when the adapter read it (0: use the clock at translation)
  int32_t button = 0;
  bool down = false;
  int32_t x = 0, y = 0;
  int32_t wheelY = 0;
  int32_t key = OS_KEY_NONE;
  uint32_t scancode = 0;
  uint16_t mods = 0;
  bool repeat = false;
  uint32_t codepoint = 0;
  OsWindowEvent windowEvent = OsWindowEvent::Close;
  int32_t data1 = 0, data2 = 0;
  std::string path;
};

}  // namespace qz
