#pragma once

#include <condition_variable>
#include <mutex>

#include "tests/support/Wait.h"

// Holds other threads at a chosen point until the test lets them go on.
class Gate {
 public:
  // Blocks until the gate is open.
  void Pass() {
    std::unique_lock hold(mutex_);
    ++arrivals_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return open_; });
  }

  [[nodiscard]] bool WaitForArrivals(int count) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, kPatience, [&] { return arrivals_ >= count; });
  }

  void Open() {
    std::lock_guard hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrivals_ = 0;
  bool open_ = false;
};
