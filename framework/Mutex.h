#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A mutex for a few instructions at a time between threads that take it at a high rate. A thread
// that finds it held spins a while before it sleeps, since sleeping and being woken would cost
// far more than the wait. It cannot be waited on. It has nothing to destroy, so that one at
// namespace scope still serves while the library's objects are being destroyed.
class CAPABILITY("mutex") SpinningMutex {
 public:
  SpinningMutex() = default;
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;

  void Lock() ACQUIRE() {
    int free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) LockSlowly();
  }
  void Unlock() RELEASE() {
    // Only a thread that went to sleep leaves the lock marked as awaited, so an unlock that no one
    // waits for makes no system call.
    if (state_.exchange(kFree, std::memory_order_release) == kAwaited) WakeOne();
  }

 private:
  enum : int { kFree = 0, kHeld = 1, kAwaited = 2 };

  void LockSlowly();
  void WakeOne();

  std::atomic<int> state_ = kFree;
};

// The same, for a holder that may take it again.
class CAPABILITY("mutex") RecursiveSpinningMutex {
 public:
  void Lock() ACQUIRE() {
    // Only this thread can have made itself the holder.
    const std::thread::id self = std::this_thread::get_id();
    if (holder_.load(std::memory_order_relaxed) != self) {
      mutex_.Lock();
      holder_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
  }
  void Unlock() RELEASE() {
    if (--depth_ > 0) return;
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.Unlock();
  }

 private:
  SpinningMutex mutex_;
  std::atomic<std::thread::id> holder_;
  int depth_ = 0;  // the holder's
};

// Holds either of them for its lifetime.
template <class SomeMutex>
class SCOPED_CAPABILITY SpinningMutexLock {
 public:
  explicit SpinningMutexLock(SomeMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  SpinningMutexLock(const SpinningMutexLock&) = delete;
  SpinningMutexLock& operator=(const SpinningMutexLock&) = delete;
  ~SpinningMutexLock() RELEASE() { mutex_.Unlock(); }

 private:
  SomeMutex& mutex_;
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
