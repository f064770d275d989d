#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/api/ThreadAnnotations.h"

namespace vrn {

// A plain mutex that can be waited on. Code that needs no waiting uses the host's CMutexUtil.
class CAPABILITY("mutex") Mutex {
 private:
  friend class MutexLock;
  friend class ConditionVariable;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : guard_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}

 private:
  std::lock_guard<std::mutex> guard_;
};

class ConditionVariable {
 public:
  static constexpr int kNoTimeout = 0;

  void Signal() { condition_.notify_one(); }
  void Broadcast() { condition_.notify_all(); }

  // Waits on the monotonic clock, or without limit for a delay below 1. False on a time-out.
  bool Wait(Mutex& mutex, int milliseconds) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    auto status = std::cv_status::no_timeout;
    if (milliseconds > 0) {
      status = condition_.wait_for(held, std::chrono::milliseconds(milliseconds));
    } else {
      condition_.wait(held);
    }
    held.release();
    return status == std::cv_status::no_timeout;
  }

 private:
  std::condition_variable condition_;
};

}  // namespace vrn
