#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "framework/EventEngine.h"
#include "tests/support/FakeClock.h"

// The module's event engine for as long as the object lives, with the test's own thread for a loop.
// Sockets are real; timers follow the fake clock. Other threads may post tasks and set timers.
class FakeEventEngine final : public vrn::EventEngine {
 public:
  explicit FakeEventEngine(FakeClock& clock);
  ~FakeEventEngine() override;

  // Runs tasks and socket events until none is ready.
  void RunUntilIdle();
  // The same, waiting in real time for more, until the condition holds. False after a deadline.
  [[nodiscard]] bool RunUntil(const std::function<bool()>& condition);
  // Moves the clock, firing each timer at its deadline and running what follows from it.
  void Advance(uint64_t milliseconds);

  // How long each armed timer has left, in ascending order.
  std::vector<uint64_t> PendingDelays();
  void RefuseTasks(bool refuse) { refuse_ = refuse; }
  void RefuseTimers(bool refuse) { refuse_timers_ = refuse; }

  StartResult Start() override { return StartResult::kStarted; }
  bool IsRunning() override { return !refuse_; }
  int EnableIO(int flags, vrn::Connection* connection) override;
  int DisableIO(int flags, vrn::Connection* connection) override;
  int SetTimer(Timer* timer, int milliseconds) override;
  int CancelTimer(Timer* timer) override;
  void ReleaseIO(vrn::Connection* connection) override;
  void ReleaseTimer(Timer* timer) override { CancelTimer(timer); }
  bool PostTask(vrn::TaskPtr& task) override;
  void Stop() override {}

 private:
  // Each answers whether there was something to do.
  bool RunTask();
  bool PollSockets();
  bool Dispatch(vrn::Connection* connection, int flag);
  Timer* TakeTimerDueBy(uint64_t tick);

  FakeClock& clock_;
  std::atomic<bool> refuse_ = false;
  std::atomic<bool> refuse_timers_ = false;
  std::map<vrn::Connection*, int> armed_;

  std::mutex mutex_;
  std::deque<vrn::TaskPtr> tasks_;
  std::multimap<uint64_t, Timer*> timers_;  // by deadline
};
