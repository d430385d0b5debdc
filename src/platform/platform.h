// The platform object behind the qzos functions: one per process, made of swappable parts so that tests run
// deterministically (a fake clock whose sleep advances time, a fake event queue and the null window back end).
// Only src/platform/ and tests include this header; portable code uses qzos.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/qzos.h"

namespace qz {

// Monotonic time and sleeping. now() is in microseconds on the qzTimeVal scale (seconds since the epoch):
// the wall clock read once when the clock is made, advanced by the monotonic clock. Dates read wallSeconds().
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now() = 0;
  // now() read from a clock that only advances every few milliseconds but costs a fraction of a precise
  // read; for checks such as the event pump's idle window that run on every script line.
  virtual uint64_t coarseNow() { return now(); }
  virtual int64_t wallSeconds() = 0;
  // Sleeps until now() >= deadline (returns at once when it already is).
  virtual void sleepUntil(uint64_t deadline) = 0;
  void sleepFor(uint64_t micros) { sleepUntil(now() + micros); }
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  uint64_t now() override;
  uint64_t coarseNow() override;
  int64_t wallSeconds() override;
  void sleepUntil(uint64_t deadline) override;
  // How often coarseNow() moves on, in microseconds (0 when the system does not say).
  uint64_t coarseStep() const { return coarseStep_; }

 private:
  uint64_t coarseStep_;
  uint64_t anchor_;     // wall-clock microseconds at construction
  uint64_t monoStart_;  // monotonic microseconds at construction
};

// Time stands still until a test moves it or something sleeps; sleeping jumps to the deadline.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(uint64_t start = 1'767'225'600ull * 1'000'000ull) : now_(start) {}  // 2026-01-01 UTC
  uint64_t now() override { return now_; }
  int64_t wallSeconds() override { return static_cast<int64_t>(now_ / 1'000'000); }
  void sleepUntil(uint64_t deadline) override {
    if (deadline > now_) now_ = deadline;
    ++sleeps_;
  }
  void advance(uint64_t micros) { now_ += micros; }
  void set(uint64_t micros) { now_ = micros; }
  int sleeps() const { return sleeps_; }

 private:
  uint64_t now_;
  int sleeps_ = 0;
};

// The swappable parts (interfaces with a real back end and a fake or null one) and the window half's state.
class EventSource;    // system events for the pump (SDL, or a fake queue): platform/event_source.h
class WindowBackend;  // windows and their presentation (SDL, or null): platform/window_backend.h
struct WindowSystem;  // the window and event half of the layer: platform/window_system.h
// Opens documents and web addresses with their default application (never through a shell).
class Launcher {
 public:
  virtual ~Launcher() = default;
  // 0, or a nonzero status.
  virtual int openDocument(const std::string& fileSystemPath) = 0;
};

// The launcher that opens with the desktop's opener program (xdg-open): started from an argument vector
// {opener, target} searched on PATH, never through a shell; a relative target starting with '-' is passed as
// "./target" so the opener cannot take it for an option. The opener is reaped in the background. qzosInit
// installs one when no launcher is installed.
std::unique_ptr<Launcher> makeDesktopLauncher(std::string opener = "xdg-open");

// Starting programs from an argument vector (no shell; searchPath looks a bare name up on PATH like execvp):
// 0 and the process id, or the spawn's errno. The runtime's own files are opened close-on-exec, so the child
// inherits only the standard streams.
int spawnProgram(const std::vector<std::string>& argv, bool searchPath, int64_t* pid);
// Reaps the child when it has ended: true with its exit status (128 + signal for a killed one), false while
// it runs.
bool processEnded(int64_t pid, int* status);
// Reaps the child whenever it ends, without waiting for it here.
void reapInBackground(int64_t pid);

struct TimerList;        // timers.cpp
class RequesterBackend;  // platform/requesters.h
struct ClipboardState;   // clipboard.cpp

// Tells the VM when the event pump has something to do, so that a gated line hook reaches the pump only then
// and script lines otherwise run without calling it. The gate is open (nonzero) while an event may be queued,
// once the pump's idle window since its last full pass has run out, and always while the clock is not the
// system clock (a fake clock moves only when a test moves it, so there every line reaches the pump and the
// pump's own clock check decides, as without the gate). A small ticker thread opens it when the idle window
// runs out; it sleeps on the monotonic clock in between and is started only once the gate is asked for.
class PumpGate {
 public:
  PumpGate() = default;
  ~PumpGate() { stop(); }
  PumpGate(const PumpGate&) = delete;
  PumpGate& operator=(const PumpGate&) = delete;

  const std::atomic<uint8_t>* flag() const { return &open_; }
  bool isOpen() const { return open_.load(std::memory_order_relaxed) != 0; }
  // From any thread. Sequentially consistent, paired with passDone(): a setter stores its "maybe pending"
  // flag before opening, the pump closes before reading that flag, so an event is never left behind a
  // closed gate.
  void open() { open_.store(1, std::memory_order_seq_cst); }

  // Main thread. The gate is wanted from now on; with the system clock the ticker starts.
  void request();
  // Main thread, after a full pass, or when the pump found the gate open before anything was due: closes
  // the gate (only while it is wanted and the clock is the system clock), opens it again at once when events
  // may still be queued, and has the ticker open it one idle window after `lastPass` (clock microseconds).
  void passDone(uint64_t lastPass, const std::atomic<bool>* maybePending);
  // Main thread, from the pump's idle path: a gate found open although nothing is due is closed again.
  void closeIfEarly(uint64_t lastPass, const std::atomic<bool>* maybePending) {
    if (wanted_ && systemClock_ && isOpen()) passDone(lastPass, maybePending);
  }
  // Main thread: the clock was replaced. Stops the ticker and opens the gate; a later passDone() starts
  // the ticker again when the new clock is the system clock and the gate is still wanted.
  void clockChanged(Clock& clock);
  // Main thread: the layer ends. Stops the ticker (joined), opens the gate and forgets that it was wanted.
  void stop();
  bool tickerRunning() const { return thread_.joinable(); }

 private:
  bool startTicker();
  void stopTicker();
  void tick(SystemClock& clock);

  std::atomic<uint8_t> open_{1};
  bool wanted_ = false;
  SystemClock* systemClock_ = nullptr;  // the platform's clock while it is the system clock, else null

  // Shared with the ticker, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool parked_ = false;  // the ticker waits for the gate to close
  uint64_t lastPass_ = 0;
  std::thread thread_;
};

// The answers of QZ_REQUESTER_SCRIPT, read at the first request and taken in order.
struct RequesterScript {
  bool loaded = false;
  std::vector<std::string> lines;
  std::size_t next = 0;
};

class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Clock& clock() { return *clock_; }
  // Replaces the clock; returns the previous one (tests put it back).
  std::unique_ptr<Clock> setClock(std::unique_ptr<Clock> clock);

  // The event source exists between qzosInit and qzosCleanup. The window back end is never null: the null one
  // until qzosInit puts in SDL's (or the null one again), and the null one again from qzosCleanup on.
  std::unique_ptr<EventSource> events;
  std::unique_ptr<WindowBackend> windows;
  std::unique_ptr<WindowSystem> win;
  std::unique_ptr<Launcher> launcher;
  RequesterScript requesterScript;
  // The requester back ends in the order they are asked (QZ_REQUESTER_SCRIPT, the desktop, the terminal, the
  // headless answer); made at the first request when empty. Tests may put their own in.
  std::vector<std::unique_ptr<RequesterBackend>> requesters;
  // The clipboard's picture slot and change tracking (made at first use).
  std::unique_ptr<ClipboardState> clipboard;
  // Audio output: the back end (SDL's until a test installs another; made on first use) and the open device.
  std::unique_ptr<AudioBackend> audio;
  AudioOutputState audioOut;

  // Module state of the layer.
  bool initialised = false;
  qzTimeVal lastPassTime{};     // end of the pump's last full pass
  qzTimeVal lastReleaseTime{};  // last release of finished audio channels
  TimerList& timers() { return *timers_; }
  PumpGate pumpGate;

  // The private temporary folder (made on first use, removed at cleanup); empty until made.
  std::string tempFolder;
  void removeTempFolder();

 private:
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<TimerList> timers_;
};

// The process's platform object.
Platform& platform();

// Test seam: the entry routine for names from the directory listing, the hook runs between reading an entry
// and reading its status (a test removes the entry there).
using DirEntryHook = void (*)(const char* entryPath);
void setDirEntryHook(DirEntryHook hook);

}  // namespace qz
