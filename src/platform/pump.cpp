// The event pump, the waits and the quit switches.
#include <chrono>
#include <system_error>

#include "base/error_state.h"
#include "platform/platform.h"
#include "platform/window_system.h"

using qz::platform;
using qz::windowSystem;

namespace {

// Steps 2 to 7 of a pass: one system event, the displays' flags, the audio hand-off.
bool fullPass(qzVmState* vm, qz::Platform& p, qz::WindowSystem& ws) {
  qzosFireDueTimers();
  qz::CompleteWindowChanges(p.clock().now(), false);
  if (qz::EventSource* source = p.events.get()) {
    source->maybePending.store(false, std::memory_order_relaxed);
    qz::OsEvent ev;
    if (source->poll(ev)) qz::TranslateEvent(ev);
    if (source->pending()) source->markPending();
  }

  bool stop = false;
  for (qzDisplay* d = DisplayList; d;) {
    qzDisplayPlatform* dp = d->platform;
    if (dp) {
      if (d->leftDown && ws.leftMouseQuit) stop = true;
      if (dp->escapePressed && ws.escapeQuit) stop = true;
      if (dp->ctrlCPressed && ws.ctrlCQuit) stop = true;
      if (dp->modeSwitchTarget != -1) {
        const int target = dp->modeSwitchTarget;
        dp->modeSwitchTarget = -1;
        if (ws.hooks.switchDisplayMode) ws.hooks.switchDisplayMode(vm, target, d->width, d->height);
      }
    }
    // The mode switch may rebuild the list (the backdrop display): read the platform part again.
    dp = d->platform;
    if (dp) {
      if (dp->resized && ws.hooks.resizeDisplay)
        ws.hooks.resizeDisplay(vm, d, qz::kKeepPosition, qz::kKeepPosition, d->width, d->height, 0, d->smooth, 0);
      if (dp->closeRequested && !d->closeHandled) stop = true;
      dp->closeRequested = 0;
      dp->resized = 0;
      dp->ctrlCPressed = 0;
      dp->escapePressed = 0;
    }
    d = d->next;
  }
  qz::PresentDirtyWindows();

  if (stop) RequestStop();
  if (IsStopRequested()) stop = true;
  if (ws.hooks.deliverChannelEvents) ws.hooks.deliverChannelEvents();
  if (p.clock().now() - ws.lastRelease >= qz::kReleaseInterval) {
    if (ws.hooks.releaseFinishedChannels) ws.hooks.releaseFinishedChannels();
    ws.lastRelease = p.clock().now();
  }
  ws.lastPass = p.clock().coarseNow();
  p.pumpGate.passDone(ws.lastPass, p.events ? &p.events->maybePending : nullptr);
  return stop;
}

// The ticker sleeps this much beyond the time it works out, so that it does not wake just before it.
constexpr uint64_t kTickMargin = 100;

}  // namespace

namespace qz {

void EventSource::markPending() {
  maybePending.store(true, std::memory_order_seq_cst);
  platform().pumpGate.open();
}

void PumpGate::request() {
  wanted_ = true;
  if (systemClock_ && !thread_.joinable()) startTicker();
}

void PumpGate::passDone(uint64_t lastPass, const std::atomic<bool>* maybePending) {
  if (!wanted_ || !systemClock_) return;
  // Without a ticker nothing would open the gate once the idle window runs out: it stays open.
  if (!thread_.joinable() && !startTicker()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  lastPass_ = lastPass;
  open_.store(0, std::memory_order_seq_cst);
  if (maybePending && maybePending->load(std::memory_order_seq_cst)) open_.store(1, std::memory_order_seq_cst);
  if (parked_) wake_.notify_one();
}

void PumpGate::clockChanged(Clock& clock) {
  stopTicker();
  open_.store(1, std::memory_order_seq_cst);
  systemClock_ = dynamic_cast<SystemClock*>(&clock);
}

void PumpGate::stop() {
  stopTicker();
  open_.store(1, std::memory_order_seq_cst);
  wanted_ = false;
}

bool PumpGate::startTicker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    parked_ = false;
  }
  try {
    thread_ = std::thread([this, clock = systemClock_] { tick(*clock); });
  } catch (const std::system_error&) {
    return false;  // no thread to be had: the gate stays open and every line reaches the pump
  }
  return true;
}

void PumpGate::stopTicker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  thread_.join();
}

void PumpGate::tick(SystemClock& clock) {
  // How far the coarse clock trails the precise one, as far as seen: the coarse clock reads a time only that
  // long after it. It moves on in steps, so it trails by at least a step at times.
  uint64_t lag = clock.coarseStep();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (open_.load(std::memory_order_seq_cst)) {
      // Open, and no pass has closed it: nothing is calling the pump just now (the script waits inside a
      // command, or has ended). Sleep until a pass closes it.
      parked_ = true;
      wake_.wait(lock);
      parked_ = false;
      continue;
    }
    const uint64_t now = clock.now();
    const uint64_t coarse = clock.coarseNow();
    if (now > coarse) lag = std::min(std::max(lag, now - coarse), kIdleWindow);
    const uint64_t due = lastPass_ + kIdleWindow;
    if (coarse >= due) {
      open_.store(1, std::memory_order_seq_cst);
      // The pump makes its pass within a script line and records about the coarse time of now: sleep
      // until the coarse clock reads a window past that, rather than be woken by the pass.
      const uint64_t trailing = now > coarse ? std::min(now - coarse, lag) : 0;
      wake_.wait_for(lock, std::chrono::microseconds(kIdleWindow + lag - trailing + kTickMargin));
      continue;
    }
    // Up when the coarse clock reads `due`.
    wake_.wait_for(lock, std::chrono::microseconds(due + lag + kTickMargin - std::min(now, due + lag)));
  }
}

}  // namespace qz

const std::atomic<uint8_t>* qzosPumpGate() {
  qz::PumpGate& gate = platform().pumpGate;
  gate.request();
  return gate.flag();
}

bool qzosCheckEvents(qzVmState* vm, void*) {
  qz::Platform& p = platform();
  qz::WindowSystem& ws = windowSystem();
  // Idle shortcut: nothing queued and under 10 ms since the last full pass. Reads one flag and the coarse
  // clock (blocking loops call this at every step, and an ungated line hook at every script line). Written
  // as a sum so a start value ahead of the coarse clock counts as idle rather than wrapping.
  const bool maybe = p.events && p.events->maybePending.load(std::memory_order_relaxed);
  if (!maybe && p.clock().coarseNow() < ws.lastPass + qz::kIdleWindow) {
    // Reached through an open gate before anything was due (the gate opens early after a clock change or
    // the end of the layer): closed again, so the script runs on without calling here.
    p.pumpGate.closeIfEarly(ws.lastPass, p.events ? &p.events->maybePending : nullptr);
    return false;
  }
  return fullPass(vm, p, ws);
}

void qzosLineHook(qzVmState* vm, qzVmDebugInfo*) { qzosCheckEvents(vm, nullptr); }

int qzosWaitEvent(qzVmState*, int) {
  qz::Platform& p = platform();
  qz::PresentDirtyWindows();
  if (!p.events) return 0;
  if (p.events->pending() || qzosFireDueTimers() > 0) return 0;
  qzTimeVal due;
  const uint64_t deadline = qzosNextTimerDue(&due) ? uint64_t{due.seconds} * 1'000'000u + due.microseconds
                                                   : qz::kWaitForever;
  p.events->wait(deadline);
  qzosFireDueTimers();
  if (p.events->pending()) p.events->markPending();
  return 0;
}

bool qzosWaitTime(qzVmState* vm, int32_t milliseconds) {
  qz::Platform& p = platform();
  qz::WindowSystem& ws = windowSystem();
  qz::PresentDirtyWindows();
  if (milliseconds <= 100) {
    if (milliseconds > 0) p.clock().sleepFor(static_cast<uint64_t>(milliseconds) * 1000u);
    return false;
  }
  ws.wakeFlag = 0;
  const uint64_t end = p.clock().now() + static_cast<uint64_t>(milliseconds) * 1000u;
  for (;;) {
    if (p.clock().now() >= end) ws.wakeFlag = 1;
    if (ws.wakeFlag) return false;
    uint64_t deadline = end;
    qzTimeVal due;
    if (qzosNextTimerDue(&due)) deadline = std::min(deadline, uint64_t{due.seconds} * 1'000'000u + due.microseconds);
    if (p.events && !p.events->pending()) p.events->wait(deadline);
    if (p.events && p.events->pending()) p.events->markPending();
    if (p.clock().now() >= end) {
      ws.wakeFlag = 1;
      return false;
    }
    if (qzosCheckEvents(vm, nullptr)) return true;
  }
}

void qzosDelay(void*, int32_t milliseconds) {
  qz::PresentDirtyWindows();
  if (milliseconds > 0) platform().clock().sleepFor(static_cast<uint64_t>(milliseconds) * 1000u);
}

void qzosWakeMainLoop() {
  qz::Platform& p = platform();
  if (p.events) p.events->wake();
}

void qzosSetSystemAttr(void*, int id, int32_t value) {
  qz::WindowSystem& ws = windowSystem();
  switch (id) {
    case 8: ws.ctrlCQuit = value; break;
    case 9: ws.leftMouseQuit = value; break;
    case 10: ws.escapeQuit = value; break;
    case 17:
      if (value == 0) {
        ws.frameLimitOn = 0;
        ws.pacingRate = ws.refreshRate;
      } else {
        ws.frameLimitOn = 1;
        ws.pacingRate = value;
      }
      break;
    default: break;
  }
}

uint32_t qzosGetQualifiers() {
  const uint16_t m = windowSystem().mods;
  uint32_t q = 0x80000000u;
  if (m & qz::OS_MOD_SHIFT) q |= 0x10000u;
  if (m & qz::OS_MOD_ALT) q |= 0x40000u;
  if (m & qz::OS_MOD_SUPER) q |= 0x100000u;
  if (m & qz::OS_MOD_CTRL) q |= 0x400000u;
  return q;
}

int qzosQuitEventHandler() {
  qz::OsEvent ev;
  ev.kind = qz::OsEventKind::Quit;
  qz::TranslateEvent(ev);
  return 0;
}
