// Display tables from hostile bytes, through the commands that read them: CreateDisplay with a number and with Nil,
// OpenDisplay, and SetDisplayAttributes on the display that opened. Any table is read or refused with an error
// code; the displays that exist afterwards are whole (sizes of at least 1, at most 64 regions of each kind, a
// terminated title). Under the null window back end, so that nothing reaches a screen.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/error_state.h"
#include "graphics/display.h"
#include "platform/platform.h"
#include "platform/window_system.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/object.h"

namespace {

// Reads the input front to back; past its end every read gives 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t I16() { return static_cast<int16_t>(U8() | U8() << 8); }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  double F64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(U8()) << (8 * i);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  std::string_view Text(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

constexpr const char* kKeys[] = {"dragregion", "sizeregion",   "borderless",  "sizeable", "fixed",
                                 "nohide",     "nomodeswitch", "smoothscale", "active",   "hidepointer",
                                 "usequartz",  "noclose",      "x",           "y",        "color",
                                 "scalewidth", "scaleheight",  "scalemode",   "bgpic",    "width",
                                 "height",     "title",        "hidden",      "layers",   "private1",
                                 "private2",   "private3"};
constexpr double kSpecial[] = {0,     1,      -1,    2147483647.0, -2147483648.0, 4294967296.0, 1e12,
                               -1e12, 100000, 99999, -100000,      -90000,        -50000,       0.5,
                               -50,   64,     65,    NAN,          INFINITY,      -INFINITY};

struct Machine {
  qzVmState* L = nullptr;
  Machine() {
    qz::platform().setClock(std::make_unique<qz::FakeClock>());
    qz::UseFakeBackends();
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
    if (!L) std::abort();
    int rc = 0;
    if (VmRunGuarded(
            L, [](qzVmState* vm, void* out) { *static_cast<int*>(out) = OpenLibraries(vm); }, &rc) ||
        rc)
      std::abort();
    if (RegisterOptionHandlers()) std::abort();
  }
};

void PushNumber(qzVmState* L, Bytes& in, bool size) {
  double v = 0;
  switch (in.U8() % 4) {
    case 0: v = static_cast<int8_t>(in.U8()); break;
    case 1: v = in.I16(); break;
    case 2: v = in.I32(); break;
    default: v = kSpecial[in.U8() % std::size(kSpecial)]; break;
  }
  // Sizes the reader takes make pictures: keep them small enough to be quick, beyond it only the refused ones.
  if (size && v > 512 && v <= 32767) v = 512;
  VmPushNumber(L, v);
}

void PushRegions(qzVmState* L, Bytes& in) {
  VmNewTable(L);
  const int list = VmGetTop(L);
  const int n = in.U8() % 70;
  for (int i = 0; i < n; ++i) {
    VmPushNumber(L, in.U8() % 8 == 0 ? i + 1 : i);  // now and then a gap in the indices
    VmNewTable(L);
    const int region = VmGetTop(L);
    const uint8_t present = in.U8();
    static constexpr const char* kFields[] = {"type", "x", "y", "width", "height"};
    for (int f = 0; f < 5; ++f) {
      // The type is mostly absent; the others mostly there.
      const bool skip = f == 0 ? (present & 1) == 0 : ((present >> f) & 1) != 0 && in.U8() % 4 == 0;
      if (skip) continue;
      VmPushString(L, kFields[f]);
      VmPushNumber(L, f == 0 ? in.U8() % 16 : in.I16());
      VmSetTable(L, region);
    }
    VmSetTable(L, list);
  }
}

void PushValue(qzVmState* L, Bytes& in, std::string_view key) {
  const bool size = key == "width" || key == "height" || key == "scalewidth" || key == "scaleheight";
  switch (in.U8() % 8) {
    case 0:
    case 1: PushNumber(L, in, size); break;
    case 2: {
      const std::string_view s = in.Text(in.U8() % 2 ? in.U8() : 250 + in.U8() % 10);
      VmPushBytes(L, s.data(), s.size());
      break;
    }
    case 3: VmPushNil(L); break;
    case 4:
      VmCheckStack(L, 1);
      VmSetBoolean(L->top, in.U8() & 1);
      VmIncrementTop(L);
      break;
    case 5:
    case 6: PushRegions(L, in); break;
    default:
      VmNewTable(L);
      VmPushNumber(L, 0);
      VmPushNumber(L, in.U8());
      VmSetTable(L, -3);
      break;
  }
}

void PushTable(qzVmState* L, Bytes& in) {
  VmNewTable(L);
  const int table = VmGetTop(L);
  const int n = in.U8() % 10;
  for (int i = 0; i < n; ++i) {
    const uint8_t k = in.U8();
    std::string_view key = k < std::size(kKeys) * 8 ? kKeys[k % std::size(kKeys)] : in.Text(in.U8() % 12);
    VmPushBytes(L, key.data(), key.size());
    PushValue(L, in, key);
    VmSetTable(L, table);
  }
}

// Calls the command with the arguments that `push` leaves on the stack; any status is fine.
template <typename Push>
void Run(qzVmState* L, const char* command, Push push) {
  VmSetTop(L, 0);
  VmPushString(L, command);
  VmGetTable(L, kVmGlobalsIndex);
  const int before = VmGetTop(L);
  push();
  VmProtectedCall(L, VmGetTop(L) - before, 0, 0);
  VmSetTop(L, 0);
}

void CheckDisplays() {
  for (const qzDisplay* d = DisplayList; d; d = d->next) {
    if (d->width < 1 || d->height < 1) std::abort();
    if (d->dragCount < 0 || d->dragCount > QZ_DISPLAY_MAX_REGIONS) std::abort();
    if (d->sizeCount < 0 || d->sizeCount > QZ_DISPLAY_MAX_REGIONS) std::abort();
    if (!std::memchr(d->title, 0, sizeof d->title)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Machine machine;
  qzVmState* L = machine.L;
  Bytes in(data, size);
  Run(L, "createbgpic", [&] {
    VmPushNumber(L, 1);
    VmPushNumber(L, 20);
    VmPushNumber(L, 10);
  });
  Run(L, "createdisplay", [&] {
    VmPushNumber(L, 1);
    PushTable(L, in);
  });
  CheckDisplays();
  Run(L, "opendisplay", [&] { VmPushNumber(L, 1); });
  Run(L, "setdisplayattributes", [&] { PushTable(L, in); });
  CheckDisplays();
  Run(L, "createdisplay", [&] {
    VmPushNil(L);
    PushTable(L, in);
  });
  CheckDisplays();
  // A clean machine for the next input: no displays, no pictures, a new list mutex.
  CloseDisplayLibrary();
  if (CreateDisplayListMutex()) std::abort();
  ResetErrorState();
  return 0;
}
