#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vrn {

// Base of an object with a thread of its own. One thread at a time starts it or waits for it, and
// the derived class waits for it before it is destroyed.
class CThreadUtil {
 public:
  virtual ~CThreadUtil();

  // Runs `run` on a new thread, unless one is running.
  void startThread();
  void waitForThreadFinish();
  // True from a successful startThread until `run` returns.
  bool IsThreadRunning() const { return running_; }

  // Names the calling thread; the system keeps 15 characters.
  static void SetThreadName(const char* name);
  // The factor by which the agent wants background threads to stretch their sleeps.
  static int GetSleepRatio();
  static uint32_t GetRandom();

 protected:
  virtual void run() = 0;

 private:
  std::thread thread_;
  std::atomic<bool> running_ = false;
};

}  // namespace vrn
