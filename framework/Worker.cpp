#include "framework/Worker.h"

#include <deque>
#include <optional>

#include "framework/Mutex.h"
#include "framework/Timer.h"
#include "host/api/ToolUtil.h"

namespace vrn {
namespace {

constexpr int kStopPolls = 100;
constexpr int kStopPollMs = 20;
// After the pool refuses the task. Its owner may post nothing more until the queue drains.
constexpr int kRescheduleMs = 100;

class WorkerImpl final : public IWorker {
 public:
  WorkerImpl(IThreadPool* pool, IWorkerProc* proc, const WorkerOptions& options)
      : pool_(pool), proc_(proc), options_(options) {}

  PostResult Post(void* item) override;
  int Size() override;
  void Stop() override;

 private:
  enum class State { kIdle, kQueued, kRunning };

  // What the pool sees of the worker. Each posting of it holds a reference to the worker.
  class WorkTask final : public ITask {
   public:
    explicit WorkTask(WorkerImpl* worker) : worker_(worker) {}
    void Run() override { worker_->RunBatch(); }
    void Done() override { worker_->Release(); }

   private:
    WorkerImpl* const worker_;
  };

  struct Taken {
    void* item;
    bool queue_ready;
  };

  // True when the caller is to Schedule; the posting's reference is taken then.
  bool ClaimTask() REQUIRES(mutex_);
  void Schedule() EXCLUDES(mutex_);
  static void OnRescheduleTimer(void* worker, intptr_t argument);
  void Reschedule() EXCLUDES(mutex_);
  void RunBatch();
  scoped_refptr<RefCounted> BeginBatch();
  std::optional<Taken> Take();
  void EndBatch();
  bool IsRunning();

  IThreadPool* const pool_;
  IWorkerProc* const proc_;
  const WorkerOptions options_;
  WorkTask task_{this};
  std::atomic<bool> stopping_ = false;  // set under mutex_

  // The event loop's thread posts each sample under it, and a pool thread takes each one.
  SpinningMutex mutex_;
  std::deque<void*> items_ GUARDED_BY(mutex_);
  State state_ GUARDED_BY(mutex_) = State::kIdle;
  bool full_ GUARDED_BY(mutex_) = false;

  Timer reschedule_timer_{&WorkerImpl::OnRescheduleTimer, this};
};

IWorker::PostResult WorkerImpl::Post(void* item) {
  PostResult result = PostResult::kRefused;
  bool schedule = false;
  {
    SpinningMutexLock hold(mutex_);
    if (!stopping_ && std::ssize(items_) < options_.max_items) {
      items_.push_back(item);
      const bool now_full = std::ssize(items_) == options_.max_items;
      full_ = full_ || now_full;
      result = now_full ? PostResult::kAcceptedNowFull : PostResult::kAccepted;
    }
    // On every post, a refused one too: items may be waiting because the pool refused the task.
    schedule = ClaimTask();
  }
  if (schedule) Schedule();
  return result;
}

int WorkerImpl::Size() {
  SpinningMutexLock hold(mutex_);
  return static_cast<int>(items_.size());
}

void WorkerImpl::Stop() {
  std::deque<void*> dropped;
  {
    SpinningMutexLock hold(mutex_);
    stopping_ = true;
    dropped.swap(items_);
  }
  for (int poll = 0; poll < kStopPolls && IsRunning(); ++poll) CToolUtil::msleep(kStopPollMs);
  for (void* item : dropped) proc_->DiscardItem(item);
}

bool WorkerImpl::ClaimTask() {
  if (state_ != State::kIdle || items_.empty()) return false;
  state_ = State::kQueued;
  // Under the lock: items are left only while the owner, who stops the worker first, holds it.
  AddRef();
  return true;
}

void WorkerImpl::Schedule() {
  TaskPtr task(&task_);
  if (pool_->PostTask(task)) return;
  {
    SpinningMutexLock hold(mutex_);
    state_ = State::kIdle;
  }
  reschedule_timer_.Start(kRescheduleMs);
}

void WorkerImpl::OnRescheduleTimer(void* worker, intptr_t /*argument*/) {
  static_cast<WorkerImpl*>(worker)->Reschedule();
}

void WorkerImpl::Reschedule() {
  {
    SpinningMutexLock hold(mutex_);
    if (!ClaimTask()) return;
  }
  Schedule();
}

void WorkerImpl::RunBatch() {
  const scoped_refptr<RefCounted> owner = BeginBatch();
  for (int round = 0; round < options_.batch; ++round) {
    const std::optional<Taken> taken = Take();
    if (!taken) break;
    if (taken->queue_ready) proc_->OnQueueReady();
    if (!stopping_) proc_->ProcessItem(taken->item);
    proc_->ReleaseItem(taken->item);
  }
  EndBatch();
}

scoped_refptr<RefCounted> WorkerImpl::BeginBatch() {
  SpinningMutexLock hold(mutex_);
  // After Stop the owner may be gone; the queue is empty then, so the batch does not touch it.
  if (stopping_) return nullptr;
  state_ = State::kRunning;
  return proc_->KeepAlive();
}

std::optional<WorkerImpl::Taken> WorkerImpl::Take() {
  SpinningMutexLock hold(mutex_);
  if (items_.empty()) return std::nullopt;
  void* item = items_.front();
  items_.pop_front();
  const bool queue_ready = full_ && std::ssize(items_) < options_.max_items / 2;
  if (queue_ready) full_ = false;
  return Taken{item, queue_ready};
}

void WorkerImpl::EndBatch() {
  {
    SpinningMutexLock hold(mutex_);
    state_ = State::kIdle;
    if (!ClaimTask()) return;
  }
  Schedule();
}

bool WorkerImpl::IsRunning() {
  SpinningMutexLock hold(mutex_);
  return state_ == State::kRunning;
}

}  // namespace

scoped_refptr<IWorker> CreateWorker(IThreadPool* pool, IWorkerProc* proc,
                                    const WorkerOptions& options) {
  return MakeRef<WorkerImpl>(pool, proc, options);
}

}  // namespace vrn
