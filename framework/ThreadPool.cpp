#include "framework/ThreadPool.h"

#include <algorithm>
#include <deque>
#include <list>
#include <system_error>
#include <thread>

#include "framework/Mutex.h"
#include "host/api/Monitor.h"
#include "host/api/TimeUtil.h"

namespace vrn {
namespace {

// A thread beyond the minimum ends when it has run no task for this long.
constexpr uint64_t kRetireAfterMs = 600'000;

ThreadPoolOptions Adjusted(ThreadPoolOptions options) {
  options.max_threads = std::max(options.max_threads, options.min_threads);
  options.grow_threshold =
      std::min(options.grow_threshold, options.max_queue - options.max_threads);
  return options;
}

class ThreadPool final : public IThreadPool {
 public:
  explicit ThreadPool(const ThreadPoolOptions& options) : options_(Adjusted(options)) {}
  ~ThreadPool() override { Stop(); }

  bool Start() override;
  bool PostTask(TaskPtr& task) override;
  int QueueSize() override;
  bool IsStopping() override;
  void Stop() override;
  void HoldWakeups() override;
  void ReleaseWakeups() override;

 private:
  void AddThread() REQUIRES(mutex_);
  void ThreadMain();
  // Empty when the calling thread is to end.
  TaskPtr WaitForTask(uint64_t last_task_ms);
  void RetireThisThread() REQUIRES(mutex_);

  const ThreadPoolOptions options_;

  Mutex mutex_;
  ConditionVariable work_;
  std::deque<TaskPtr> tasks_ GUARDED_BY(mutex_);
  std::list<std::thread> threads_ GUARDED_BY(mutex_);
  // Not detached but joined by the next one to retire, or by Stop: no thread may still be in the
  // library's code when it is unloaded.
  std::thread retired_ GUARDED_BY(mutex_);
  int wakeup_holds_ GUARDED_BY(mutex_) = 0;
  size_t held_wakeups_ GUARDED_BY(mutex_) = 0;
  bool started_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

bool ThreadPool::Start() {
  MutexLock hold(mutex_);
  if (started_ || stopping_) return started_;
  for (int i = 0; i < options_.min_threads; ++i) AddThread();
  started_ = !threads_.empty();
  return started_;
}

bool ThreadPool::PostTask(TaskPtr& task) {
  {
    MutexLock hold(mutex_);
    if (stopping_ || std::ssize(tasks_) > options_.max_queue) return false;
    tasks_.push_back(std::move(task));
    if (std::ssize(tasks_) > options_.grow_threshold &&
        std::ssize(threads_) < options_.max_threads) {
      AddThread();
    }
    if (wakeup_holds_ > 0) {
      ++held_wakeups_;
      return true;
    }
  }
  work_.Signal();
  return true;
}

void ThreadPool::HoldWakeups() {
  MutexLock hold(mutex_);
  ++wakeup_holds_;
}

void ThreadPool::ReleaseWakeups() {
  size_t wakeups = 0;
  {
    MutexLock hold(mutex_);
    --wakeup_holds_;
    // Threads that were awake anyway may have taken some of the tasks.
    wakeups = std::min(std::exchange(held_wakeups_, 0), tasks_.size());
  }
  for (; wakeups > 0; --wakeups) work_.Signal();
}

int ThreadPool::QueueSize() {
  MutexLock hold(mutex_);
  return static_cast<int>(tasks_.size());
}

bool ThreadPool::IsStopping() {
  MutexLock hold(mutex_);
  return stopping_;
}

void ThreadPool::Stop() {
  std::deque<TaskPtr> dropped;
  std::list<std::thread> threads;
  {
    MutexLock hold(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
    threads.swap(threads_);
    if (retired_.joinable()) threads.push_back(std::move(retired_));
  }
  work_.Broadcast();
  for (std::thread& thread : threads) thread.join();
}

void ThreadPool::AddThread() {
  try {
    threads_.emplace_back(&ThreadPool::ThreadMain, this);
  } catch (const std::system_error&) {
    // The next post that finds a long queue tries again.
  }
}

void ThreadPool::ThreadMain() {
  uint64_t last_task_ms = 0;
  while (TaskPtr task = WaitForTask(last_task_ms)) {
    task->Run();
    task.reset();
    last_task_ms = CTimeUtil::GetMsTime();
  }
}

TaskPtr ThreadPool::WaitForTask(uint64_t last_task_ms) {
  MutexLock hold(mutex_);
  while (!stopping_ && tasks_.empty()) {
    work_.Wait(mutex_, options_.idle_wait_ms);
    if (tasks_.empty() && std::ssize(threads_) > options_.min_threads &&
        CTimeUtil::GetMsTime() > last_task_ms + kRetireAfterMs) {
      RetireThisThread();
      return nullptr;
    }
  }
  if (stopping_) return nullptr;
  TaskPtr task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

void ThreadPool::RetireThisThread() {
  const auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& thread) {
    return thread.get_id() == std::this_thread::get_id();
  });
  if (retired_.joinable()) retired_.join();
  retired_ = std::move(*self);
  threads_.erase(self);
}

ThreadPool g_real_pool({});
std::atomic<IThreadPool*> g_pool = &g_real_pool;

}  // namespace

scoped_ptr<IThreadPool> CreateThreadPool(const ThreadPoolOptions& options) {
  return std::make_unique<ThreadPool>(options);
}

void SetThreadPoolForTesting(IThreadPool* pool) { g_pool = pool ? pool : &g_real_pool; }

}  // namespace vrn

vrn::IThreadPool* GetThreadPool() { return vrn::g_pool; }

bool PostTaskToPool(vrn::TaskPtr& task) {
  if (GetThreadPool()->PostTask(task)) return true;
  CountException("kata_push_task_tp");
  return false;
}
