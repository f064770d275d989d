#pragma once

#include <atomic>
#include <cstdint>

struct event;

namespace vrn {
class EventEngineImpl;
}

// A one-shot timer, embedded in its owner; periodic work starts it again from the callback. The
// callback runs on the event loop and may destroy the timer. Start and Stop may be called from any
// thread and never wait.
class Timer {
 public:
  using Callback = void (*)(void* user, intptr_t argument);

  Timer(Callback callback, void* user) : callback_(callback), user_(user) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // On another thread than the loop, waits for a callback that is running. So declare a timer after
  // the members that its callback uses.
  ~Timer();

  // Arms the timer, or moves its deadline. A delay below 1 is refused.
  bool Start(int milliseconds, intptr_t argument = 0);
  void Stop();

  // For the engine.
  void Fire() { callback_(user_, argument_); }

 private:
  friend class vrn::EventEngineImpl;

  std::atomic<event*> event_ = nullptr;  // the engine's
  const Callback callback_;
  void* const user_;
  std::atomic<intptr_t> argument_ = 0;
  std::atomic<bool> retired_ = false;
};
