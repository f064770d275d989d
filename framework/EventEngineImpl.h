/*
 * Runs a libevent loop on a thread of its own and feeds it tasks from others. Start builds the
 * base and the wake-up pipe before the thread. PostTask queues under the mutex and wakes the loop
 * only if the queue was empty; OnWakeup then takes the whole batch and runs it unlocked.
 */
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "framework/EventEngine.h"
#include "framework/Mutex.h"
#include "framework/ScopedFd.h"

struct event;
struct event_base;

namespace vrn {

struct LibeventDeleter {
  void operator()(event* watch) const;
  void operator()(event_base* base) const;
};
using EventPtr = std::unique_ptr<event, LibeventDeleter>;

// The event engine over libevent. Other threads wake its loop through a pipe.
class EventEngineImpl final : public EventEngine {
 public:
  static constexpr size_t kMaxWaitingTasks = 4096;

  ~EventEngineImpl() override { Stop(); }

  StartResult Start() override;
  bool IsRunning() override;
  int EnableIO(int flags, Connection* connection) override;
  int DisableIO(int flags, Connection* connection) override;
  int SetTimer(Timer* timer, int milliseconds) override;
  int CancelTimer(Timer* timer) override;
  void ReleaseIO(Connection* connection) override;
  void ReleaseTimer(Timer* timer) override;
  bool PostTask(TaskPtr& task) override;
  void Stop() override;

 private:
  bool CreateLoop();
  void ThreadMain();
  void Wake();
  void OnWakeup();

  // Set by Start, before the thread exists.
  std::unique_ptr<event_base, LibeventDeleter> base_;
  ScopedFd wake_reader_;
  ScopedFd wake_writer_;
  // Declared after base_ and so freed before it, since an event must not outlive its base.
  EventPtr wake_event_;
  std::thread thread_;

  // OnWakeup derives it from running_ under the mutex; ThreadMain can then test it without
  // locking.
  bool loop_ended_ = false;  // loop thread only

  Mutex mutex_;
  bool running_ GUARDED_BY(mutex_) = false;
  std::vector<TaskPtr> tasks_ GUARDED_BY(mutex_);
};

}  // namespace vrn
