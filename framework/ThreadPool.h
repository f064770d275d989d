#pragma once

#include "framework/RefCounted.h"
#include "framework/Task.h"

struct ThreadPoolOptions {
  int min_threads = 4;
  int max_threads = 16;
  // Posts are refused once more tasks than this wait.
  int max_queue = 10240;
  // Each post that leaves more tasks than this waiting adds a thread.
  int grow_threshold = 1024;
  // How often an idle thread considers retiring.
  int idle_wait_ms = 10000;
};

namespace vrn {

// Runs the tasks that must not hold up the event loop. Any thread may post.
class IThreadPool {
 public:
  // True when at least one thread runs, also when it did before.
  virtual bool Start() = 0;
  // Refuses the task when the pool is stopping or its queue is full.
  virtual bool PostTask(TaskPtr& task) = 0;
  virtual int QueueSize() = 0;
  virtual bool IsStopping() = 0;
  // Waits for the tasks that are running, drops the others and ends the threads, for good.
  virtual void Stop() = 0;

  // For ScopedWakeupHold; they come in pairs.
  virtual void HoldWakeups() = 0;
  virtual void ReleaseWakeups() = 0;

  virtual ~IThreadPool() = default;
};

// While it lives, the pool queues tasks as ever, but wakes no idle thread for them until its end. A
// thread that is woken for the first item of a burst would finish it and sleep again before the
// next, and a wake-up costs more than an item. It holds up everyone's posts: keep it short, and
// never wait for a task under it.
class ScopedWakeupHold {
 public:
  explicit ScopedWakeupHold(IThreadPool* pool) : pool_(pool) { pool_->HoldWakeups(); }
  ScopedWakeupHold(const ScopedWakeupHold&) = delete;
  ScopedWakeupHold& operator=(const ScopedWakeupHold&) = delete;
  ~ScopedWakeupHold() { pool_->ReleaseWakeups(); }

 private:
  IThreadPool* const pool_;
};

// A pool that is not started yet.
scoped_ptr<IThreadPool> CreateThreadPool(const ThreadPoolOptions& options);

// Puts another pool behind GetThreadPool; null brings the real one back.
void SetThreadPoolForTesting(IThreadPool* pool);

}  // namespace vrn

// The module's one pool, with the default options.
vrn::IThreadPool* GetThreadPool();

// Posts to that pool, and counts a refusal.
bool PostTaskToPool(vrn::TaskPtr& task);
