// A wait that keeps the displays alive without letting the user's input through: while a guard lives, the pump's
// mouse button, wheel and key events are dropped and mouse movement leaves no pending move, while window events
// (a close request among them) are queued as usual.
#pragma once

#include <cstdint>
#include <vector>

struct qzDisplay;

class DiscardInputWhileWaiting {
 public:
  DiscardInputWhileWaiting();
  ~DiscardInputWhileWaiting();
  DiscardInputWhileWaiting(const DiscardInputWhileWaiting&) = delete;
  DiscardInputWhileWaiting& operator=(const DiscardInputWhileWaiting&) = delete;

 private:
  std::vector<const qzDisplay*> movePendingBefore_;
};

// Whether a raw event type is user input (buttons, wheel, keys).
bool IsInputEventType(uint32_t type);
