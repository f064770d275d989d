#include "framework/EventEngineImpl.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <fcntl.h>

#include <system_error>

#include "framework/Connection.h"
#include "framework/KeepLoaded.h"
#include "framework/Timer.h"

namespace vrn {

static_assert(EventEngine::kRead == EV_READ && EventEngine::kWrite == EV_WRITE);

struct IoEvents {
  EventPtr read;
  EventPtr write;
};

namespace {

constexpr int kMsPerSecond = 1000;
constexpr int kMicrosecondsPerMs = 1000;
constexpr size_t kWakeReadSize = 128;

void OnIoEvent(evutil_socket_t /*fd*/, short what, void* user) {
  auto* connection = static_cast<Connection*>(user);
  if (what & EV_READ) {
    connection->OnReadable();
  } else {
    connection->OnWritable();
  }
}

void OnTimerEvent(evutil_socket_t /*fd*/, short /*what*/, void* user) {
  static_cast<Timer*>(user)->Fire();
}

// Answers what `slot` holds, after filling an empty one from `create`. Of two threads that race to
// fill it, one wins and the other's object is freed.
template <class T, class Create>
T* GetOrCreate(std::atomic<T*>& slot, Create create) {
  T* installed = slot;
  if (installed) return installed;
  auto fresh = create();
  return slot.compare_exchange_strong(installed, fresh.get()) ? fresh.release() : installed;
}

}  // namespace

void LibeventDeleter::operator()(event* watch) const { event_free(watch); }

void LibeventDeleter::operator()(event_base* base) const { event_base_free(base); }

EventEngine::StartResult EventEngineImpl::Start() {
  MutexLock hold(mutex_);
  if (running_) return StartResult::kAlreadyStarted;
  // A base without a loop is left from a start that failed, or from Stop.
  if (base_ || !CreateLoop()) return StartResult::kFailed;
  try {
    thread_ = std::thread(&EventEngineImpl::ThreadMain, this);
  } catch (const std::system_error&) {
    return StartResult::kFailed;
  }
  running_ = true;
  return StartResult::kStarted;
}

bool EventEngineImpl::IsRunning() {
  MutexLock hold(mutex_);
  return running_;
}

bool EventEngineImpl::CreateLoop() {
  const std::unique_ptr<event_config, decltype(&event_config_free)> config(event_config_new(),
                                                                           event_config_free);
  // The lock functions are set for the whole process, whose other parts may use libevent too.
  KeepLibraryLoaded(&evthread_use_pthreads);
  if (!config || evthread_use_pthreads() != 0) return false;
  // A delay counts from the moment it is set, not from the loop's last wake-up.
  event_config_set_flag(config.get(), EVENT_BASE_FLAG_NO_CACHE_TIME);
  base_.reset(event_base_new_with_config(config.get()));

  int ends[2];
  if (!base_ || pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  wake_reader_ = ScopedFd(ends[0]);
  wake_writer_ = ScopedFd(ends[1]);
  wake_event_.reset(event_new(
      base_.get(), wake_reader_.get(), EV_READ,
      [](evutil_socket_t, short, void* self) { static_cast<EventEngineImpl*>(self)->OnWakeup(); },
      this));
  return wake_event_ && event_add(wake_event_.get(), nullptr) == 0;
}

void EventEngineImpl::ThreadMain() {
  while (!loop_ended_) event_base_dispatch(base_.get());
}

void EventEngineImpl::Stop() {
  {
    MutexLock hold(mutex_);
    if (!std::exchange(running_, false)) return;
    Wake();
  }
  thread_.join();
}

bool EventEngineImpl::PostTask(TaskPtr& task) {
  MutexLock hold(mutex_);
  if (!running_ || tasks_.size() >= kMaxWaitingTasks) return false;
  tasks_.push_back(std::move(task));
  if (tasks_.size() == 1) Wake();
  return true;
}

void EventEngineImpl::Wake() {
  // The write fails only on a full pipe, and then the loop is about to wake anyway.
  [[maybe_unused]] const ssize_t written = write(wake_writer_.get(), "r", 1);
}

void EventEngineImpl::OnWakeup() {
  // Drained before the queue is taken: a post in between then costs a spare wake-up, not a lost
  // one.
  char bytes[kWakeReadSize];
  while (read(wake_reader_.get(), bytes, sizeof(bytes)) > 0) {
  }

  std::vector<TaskPtr> batch;
  {
    MutexLock hold(mutex_);
    batch.swap(tasks_);
    loop_ended_ = !running_;
  }
  for (TaskPtr& task : batch) {
    task->Run();
    task.reset();
  }

  if (loop_ended_) {
    event_base_loopbreak(base_.get());
  } else {
    event_add(wake_event_.get(), nullptr);
  }
}

int EventEngineImpl::EnableIO(int flags, Connection* connection) {
  if (!base_) return -1;
  const IoEvents* events = GetOrCreate(connection->events_, [&] {
    return std::make_unique<IoEvents>(IoEvents{
        EventPtr(event_new(base_.get(), connection->fd(), EV_READ, OnIoEvent, connection)),
        EventPtr(event_new(base_.get(), connection->fd(), EV_WRITE, OnIoEvent, connection))});
  });
  if (!events->read || !events->write) return -1;
  if (flags & kRead) {
    if (const int result = event_add(events->read.get(), nullptr)) return result;
  }
  return flags & kWrite ? event_add(events->write.get(), nullptr) : 0;
}

int EventEngineImpl::DisableIO(int flags, Connection* connection) {
  const IoEvents* events = connection->events_;
  if (!events || !events->read || !events->write) return -1;
  if (flags & kRead) event_del(events->read.get());
  if (flags & kWrite) event_del(events->write.get());
  return 0;
}

void EventEngineImpl::ReleaseIO(Connection* connection) {
  delete connection->events_.exchange(nullptr);
}

int EventEngineImpl::SetTimer(Timer* timer, int milliseconds) {
  if (!base_) return -1;
  event* watch = GetOrCreate(
      timer->event_, [&] { return EventPtr(event_new(base_.get(), -1, 0, OnTimerEvent, timer)); });
  const timeval delay = {.tv_sec = milliseconds / kMsPerSecond,
                         .tv_usec = milliseconds % kMsPerSecond * kMicrosecondsPerMs};
  return watch ? event_add(watch, &delay) : -1;
}

int EventEngineImpl::CancelTimer(Timer* timer) {
  event* watch = timer->event_;
  if (!watch) return -1;
  // Not waiting for a running callback lets the caller hold a lock that the callback takes.
  event_del_noblock(watch);
  return 0;
}

void EventEngineImpl::ReleaseTimer(Timer* timer) {
  event* watch = timer->event_;
  if (!watch) return;
  // A callback that is running on the loop may yet arm the timer again. This waits for it; freeing
  // the event then takes back whatever it did.
  event_del_block(watch);
  EventPtr(timer->event_.exchange(nullptr)).reset();
}

}  // namespace vrn
