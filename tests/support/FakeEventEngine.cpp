#include "tests/support/FakeEventEngine.h"

#include <poll.h>

#include "framework/Connection.h"
#include "framework/Timer.h"
#include "tests/support/Wait.h"

FakeEventEngine::FakeEventEngine(FakeClock& clock) : clock_(clock) {
  vrn::SetEventEngineForTesting(this);
}

FakeEventEngine::~FakeEventEngine() {
  refuse_ = true;
  tasks_.clear();
  vrn::SetEventEngineForTesting(nullptr);
}

void FakeEventEngine::RunUntilIdle() {
  while (RunTask() || PollSockets()) {
  }
}

bool FakeEventEngine::RunUntil(const std::function<bool()>& condition) {
  return WaitUntil([&] {
    while (!condition()) {
      if (!RunTask() && !PollSockets()) return false;
    }
    return true;
  });
}

void FakeEventEngine::Advance(uint64_t milliseconds) {
  const uint64_t end = clock_.TickMs() + milliseconds;
  RunUntilIdle();
  while (Timer* timer = TakeTimerDueBy(end)) {
    timer->Fire();
    RunUntilIdle();
  }
  if (end > clock_.TickMs()) clock_.Advance(end - clock_.TickMs());
}

Timer* FakeEventEngine::TakeTimerDueBy(uint64_t tick) {
  std::lock_guard hold(mutex_);
  if (timers_.empty() || timers_.begin()->first > tick) return nullptr;
  const auto due = timers_.extract(timers_.begin());
  if (due.key() > clock_.TickMs()) clock_.Advance(due.key() - clock_.TickMs());
  return due.mapped();
}

std::vector<uint64_t> FakeEventEngine::PendingDelays() {
  std::lock_guard hold(mutex_);
  std::vector<uint64_t> delays;
  for (const auto& [deadline, timer] : timers_) {
    delays.push_back(deadline - std::min(deadline, clock_.TickMs()));
  }
  return delays;
}

bool FakeEventEngine::RunTask() {
  vrn::TaskPtr task;
  {
    std::lock_guard hold(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task->Run();
  return true;
}

bool FakeEventEngine::PollSockets() {
  bool any = false;
  for (const auto& [connection, flags] : std::map(armed_)) {
    for (const int flag : {kRead, kWrite}) any = Dispatch(connection, flag) || any;
  }
  return any;
}

bool FakeEventEngine::Dispatch(vrn::Connection* connection, int flag) {
  // An earlier callback of the round may have deleted the connection.
  const auto watch = armed_.find(connection);
  if (watch == armed_.end() || !(watch->second & flag)) return false;
  pollfd ready = {connection->fd(), static_cast<short>(flag == kRead ? POLLIN : POLLOUT), 0};
  if (poll(&ready, 1, 0) < 1) return false;

  watch->second &= ~flag;
  flag == kRead ? connection->OnReadable() : connection->OnWritable();
  return true;
}

int FakeEventEngine::EnableIO(int flags, vrn::Connection* connection) {
  armed_[connection] |= flags;
  return 0;
}

int FakeEventEngine::DisableIO(int flags, vrn::Connection* connection) {
  armed_[connection] &= ~flags;
  return 0;
}

void FakeEventEngine::ReleaseIO(vrn::Connection* connection) { armed_.erase(connection); }

int FakeEventEngine::SetTimer(Timer* timer, int milliseconds) {
  if (refuse_timers_) return -1;
  CancelTimer(timer);
  std::lock_guard hold(mutex_);
  timers_.emplace(clock_.TickMs() + milliseconds, timer);
  return 0;
}

int FakeEventEngine::CancelTimer(Timer* timer) {
  std::lock_guard hold(mutex_);
  std::erase_if(timers_, [&](const auto& entry) { return entry.second == timer; });
  return 0;
}

bool FakeEventEngine::PostTask(vrn::TaskPtr& task) {
  if (refuse_) return false;
  std::lock_guard hold(mutex_);
  tasks_.push_back(std::move(task));
  return true;
}
