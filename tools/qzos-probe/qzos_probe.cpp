// qzos-probe: drives the window layer from the shell, for tests and debugging.
//
//   qzos-probe window WxH [options...]
//     --fill X,Y,W,H,0xRRGGBB     filled rectangle
//     --pixel X,Y,0xRRGGBB        one pixel
//     --line X1,Y1,X2,Y2,0xRRGGBB one-pixel line, both ends included
//     --flip                      present and pace one frame
//     --dump FILE.png             writes the window's framebuffer as PNG
//     --push EVENT                queues a system event for the window (see below)
//     --events                    pumps until no system event is left and prints each raw event that arrived
//     --borderless, --sizeable    display flags for the window
//     --at X,Y                    window position (outer frame), before the window opens
//     --capture X,Y,W,H,FILE      writes that screen rectangle (qzosCaptureScreenPixels) as raw R, G, B bytes
//     --hold                      presents, prints "ready", then keeps pumping until standard input closes
//
// EVENT is one of: key:down:CODE, key:up:CODE (CODE a Latin-1 code or a special key code 256..290, typed as the
// window system would deliver it), text:CODE, button:N:down:X,Y / button:N:up:X,Y (N = 1 left, 2 middle,
// 3 right, in the window system's numbering), wheel:DY, move:X,Y, size:W,H, close, focus, blur, minimize,
// restore, drop:PATH (one file), quit.
// Raw events print as "TYPE A B C" (a drop also prints its paths), one per line.
#include <poll.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "libs/events/raw_queue.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/qzos.h"
#include "platform/window_system.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: qzos-probe window WxH [--fill X,Y,W,H,C] [--pixel X,Y,C] [--line X1,Y1,X2,Y2,C]\n"
               "       [--flip] [--dump FILE.png] [--push EVENT]... [--events] [--borderless] [--sizeable]\n");
  return 2;
}

// Parses comma-separated integers (decimal or 0x hex); false unless exactly n were given.
bool numbers(const char* text, int n, long long* out) {
  const char* p = text;
  for (int i = 0; i < n; ++i) {
    char* end = nullptr;
    out[i] = std::strtoll(p, &end, 0);
    if (end == p) return false;
    p = end;
    if (i + 1 < n) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return *p == '\0';
}

bool parseEvent(const std::string& spec, uint32_t window, qz::OsEvent& ev) {
  using qz::OsEventKind;
  using qz::OsWindowEvent;
  ev = qz::OsEvent{};
  ev.window = window;
  long long v[4];
  auto windowEvent = [&](OsWindowEvent w) {
    ev.kind = OsEventKind::Window;
    ev.windowEvent = w;
    return true;
  };
  if (spec.rfind("key:down:", 0) == 0 || spec.rfind("key:up:", 0) == 0) {
    const bool down = spec[4] == 'd';
    if (!numbers(spec.c_str() + (down ? 9 : 7), 1, v)) return false;
    ev.kind = down ? OsEventKind::KeyDown : OsEventKind::KeyUp;
    ev.key = static_cast<int32_t>(v[0]);
    ev.scancode = 1;
    return true;
  }
  if (spec.rfind("text:", 0) == 0 && numbers(spec.c_str() + 5, 1, v)) {
    ev.kind = OsEventKind::Text;
    ev.codepoint = static_cast<uint32_t>(v[0]);
    return true;
  }
  if (spec.rfind("button:", 0) == 0 && spec.size() > 9) {
    ev.kind = OsEventKind::MouseButton;
    ev.button = spec[7] - '0';
    const std::string rest = spec.substr(9);
    if (rest.rfind("down:", 0) == 0) ev.down = true;
    else if (rest.rfind("up:", 0) != 0) return false;
    if (!numbers(rest.c_str() + (ev.down ? 5 : 3), 2, v)) return false;
    ev.x = static_cast<int32_t>(v[0]);
    ev.y = static_cast<int32_t>(v[1]);
    return true;
  }
  if (spec.rfind("wheel:", 0) == 0 && numbers(spec.c_str() + 6, 1, v)) {
    ev.kind = OsEventKind::Wheel;
    ev.wheelY = static_cast<int32_t>(v[0]);
    return true;
  }
  if (spec.rfind("move:", 0) == 0 && numbers(spec.c_str() + 5, 2, v)) {
    windowEvent(OsWindowEvent::Moved);
    ev.data1 = static_cast<int32_t>(v[0]);
    ev.data2 = static_cast<int32_t>(v[1]);
    return true;
  }
  if (spec.rfind("size:", 0) == 0 && numbers(spec.c_str() + 5, 2, v)) {
    windowEvent(OsWindowEvent::Resized);
    ev.data1 = static_cast<int32_t>(v[0]);
    ev.data2 = static_cast<int32_t>(v[1]);
    return true;
  }
  if (spec.rfind("drop:", 0) == 0) {
    ev.kind = OsEventKind::DropFile;
    ev.path = spec.substr(5);
    return true;
  }
  if (spec == "close") return windowEvent(OsWindowEvent::Close);
  if (spec == "focus") return windowEvent(OsWindowEvent::FocusGained);
  if (spec == "blur") return windowEvent(OsWindowEvent::FocusLost);
  if (spec == "minimize") return windowEvent(OsWindowEvent::Minimized);
  if (spec == "restore") return windowEvent(OsWindowEvent::Restored);
  if (spec == "quit") {
    ev.kind = OsEventKind::Quit;
    return true;
  }
  return false;
}

void printEvents() {
  LockEventQueue();
  for (int i = 0; i < QueuedEventCount(); ++i) {
    qzEventView v{};
    ReadQueuedEvent(nullptr, i, &v, 0);
    int32_t a = 0, b = 0, c = 0;
    switch (v.type) {
      case QZOS_EVENT_KEY:
        a = v.down;
        b = v.key2;
        c = v.key;
        break;
      case QZOS_EVENT_LEFTBUTTON:
      case QZOS_EVENT_RIGHTBUTTON:
      case QZOS_EVENT_MIDBUTTON:
        a = v.x;
        b = v.y;
        c = v.down;
        break;
      case QZOS_EVENT_DROPFILES:
        a = v.x;
        b = v.y;
        break;
      default: break;
    }
    std::printf("%" PRIu32 " %" PRId32 " %" PRId32 " %" PRId32, v.type, a, b, c);
    if (v.type == QZOS_EVENT_DROPFILES && v.data)
      for (const char* p = static_cast<const char*>(v.data); *p; p += std::strlen(p) + 1) std::printf(" %s", p);
    std::printf("\n");
  }
  DiscardQueuedEvents(nullptr, -1, 0);
  UnlockEventQueue();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "window") != 0) return usage();
  int w = 0, h = 0;
  if (std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 16384 || h > 16384) return usage();
  uint32_t flags = 0;
  long long at[2] = {0, 0};
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--borderless")) flags |= QZ_DISPLAY_BORDERLESS;
    if (!std::strcmp(argv[i], "--sizeable")) flags |= QZ_DISPLAY_SIZEABLE;
    if (!std::strcmp(argv[i], "--at") && (i + 1 >= argc || !numbers(argv[i + 1], 2, at))) return usage();
  }
  if (qzosInit() != 0 || CreateEventQueue() != 0) {
    std::fprintf(stderr, "qzos-probe: the platform layer did not start\n");
    return 1;
  }
  auto display = std::make_unique<qzDisplay>();
  display->width = w;
  display->height = h;
  display->flags = flags;
  display->x = static_cast<int32_t>(at[0]);
  display->y = static_cast<int32_t>(at[1]);
  display->id.number = 1;
  std::snprintf(display->title, sizeof display->title, "qzos-probe");
  for (auto& s : display->handlers) s = {-1, -1};
  display->handlers[QZ_HANDLER_DROPFILE].function = 0;  // take drops
  display->closeHandled = 1;                            // report closes instead of stopping
  int rc = qzosAllocDisplayData(display.get());
  if (rc == 0) rc = qzosOpenWindow(display.get(), 1, nullptr, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "qzos-probe: cannot open the window (%d)\n", rc);
    return 1;
  }
  display->state = QZ_DISPSTATE_OPEN;
  DisplayList = display.get();
  // The window system's own first events (shown, exposed, focus) are not what the caller pushed.
  for (int i = 0; i < 50; ++i) {
    qz::windowSystem().lastPass = 0;
    qzosCheckEvents(nullptr, nullptr);
  }
  DiscardQueuedEvents(nullptr, -1, 1);

  int status = 0;
  for (int i = 3; i < argc && status == 0; ++i) {
    const std::string opt = argv[i];
    const char* arg = i + 1 < argc ? argv[i + 1] : nullptr;
    long long v[5];
    if (opt == "--borderless" || opt == "--sizeable") continue;
    if (opt == "--at") {
      ++i;
      continue;
    }
    if (opt == "--hold") {
      qzosFlipDisplay(nullptr, display.get());
      std::printf("ready\n");
      std::fflush(stdout);
      for (;;) {
        qz::windowSystem().lastPass = 0;
        qzosCheckEvents(nullptr, nullptr);
        DiscardQueuedEvents(nullptr, -1, 1);
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 10) > 0) {
          char buf[64];
          if (read(0, buf, sizeof buf) <= 0) break;
        }
      }
      continue;
    }
    if (opt == "--flip") {
      qzosFlipDisplay(nullptr, display.get());
      continue;
    }
    if (opt == "--events") {
      for (int n = 0; n < 10000 && qz::platform().events->pending(); ++n) {
        qz::windowSystem().lastPass = 0;
        qzosCheckEvents(nullptr, nullptr);
      }
      qz::CompleteWindowChanges(0, true);
      printEvents();
      continue;
    }
    if (!arg) {
      status = usage();
      break;
    }
    ++i;
    if (opt == "--fill" && numbers(arg, 5, v)) {
      qzosWindowRectFill(display.get(), int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]), uint32_t(v[4]));
    } else if (opt == "--pixel" && numbers(arg, 3, v)) {
      qzosWindowWritePixel(display.get(), int32_t(v[0]), int32_t(v[1]), uint32_t(v[2]));
    } else if (opt == "--line" && numbers(arg, 5, v)) {
      qzosWindowLine(display.get(), int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]), uint32_t(v[4]));
    } else if (opt == "--capture") {
      long long r[4];
      const char* comma = arg;
      for (int k = 0; k < 4 && comma; ++k) comma = std::strchr(comma + (k ? 1 : 0), ',');
      std::string nums = comma ? std::string(arg, comma) : std::string();
      if (!comma || !numbers(nums.c_str(), 4, r) || r[2] <= 0 || r[3] <= 0 || r[2] * r[3] > (1 << 26)) {
        status = usage();
        break;
      }
      qzosFlipDisplay(nullptr, display.get());
      std::vector<uint8_t> argb(static_cast<size_t>(r[2] * r[3] * 4));
      FILE* f = qzosCaptureScreenPixels(int32_t(r[0]), int32_t(r[1]), int32_t(r[2]), int32_t(r[3]), argb.data())
                    ? std::fopen(comma + 1, "wb")
                    : nullptr;
      if (!f) {
        std::fprintf(stderr, "qzos-probe: cannot capture into %s\n", comma + 1);
        status = 1;
        break;
      }
      for (size_t k = 0; k < argb.size(); k += 4) std::fwrite(&argb[k + 1], 1, 3, f);
      std::fclose(f);
    } else if (opt == "--dump") {
      if (qz::WriteFramebufferPng(display.get(), arg) != 0) {
        std::fprintf(stderr, "qzos-probe: cannot write %s\n", arg);
        status = 1;
      }
    } else if (opt == "--push") {
      qz::OsEvent ev;
      if (!parseEvent(arg, display->platform->window, ev)) {
        std::fprintf(stderr, "qzos-probe: unknown event %s\n", arg);
        status = 2;
      } else {
        qz::platform().events->inject(ev);
      }
    } else {
      status = usage();
    }
  }
  qzosFreeDisplayData(display.get());
  DisplayList = nullptr;
  FreeEventQueue();
  qzosCleanup();
  return status;
}
