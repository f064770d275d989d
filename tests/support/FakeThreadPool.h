#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "framework/ThreadPool.h"

// The module's thread pool for as long as the object lives. Tasks wait until the test runs them, on
// its own thread.
class FakeThreadPool final : public vrn::IThreadPool {
 public:
  enum class End { kOldest, kNewest };

  FakeThreadPool() { vrn::SetThreadPoolForTesting(this); }
  ~FakeThreadPool() override {
    Stop();
    vrn::SetThreadPoolForTesting(nullptr);
  }

  // False when no task waits.
  bool RunOne(End end = End::kOldest) {
    const vrn::TaskPtr task = Take(end);
    if (task) task->Run();
    return task != nullptr;
  }
  // Also runs what the tasks post. Answers how many there were.
  int RunAll() {
    int count = 0;
    while (RunOne()) ++count;
    return count;
  }
  void RefuseTasks(bool refuse) { refuse_ = refuse; }

  bool Start() override { return true; }
  bool PostTask(vrn::TaskPtr& task) override {
    if (refuse_) return false;
    std::lock_guard hold(mutex_);
    tasks_.push_back(std::move(task));
    return true;
  }
  int QueueSize() override {
    std::lock_guard hold(mutex_);
    return static_cast<int>(tasks_.size());
  }
  bool IsStopping() override { return refuse_; }
  void Stop() override {
    refuse_ = true;
    while (Take(End::kOldest)) {
    }
  }
  void HoldWakeups() override {}
  void ReleaseWakeups() override {}

 private:
  vrn::TaskPtr Take(End end) {
    std::lock_guard hold(mutex_);
    if (tasks_.empty()) return nullptr;
    const auto position = end == End::kOldest ? tasks_.begin() : tasks_.end() - 1;
    vrn::TaskPtr task = std::move(*position);
    tasks_.erase(position);
    return task;
  }

  std::atomic<bool> refuse_ = false;
  std::mutex mutex_;
  std::deque<vrn::TaskPtr> tasks_;
};
