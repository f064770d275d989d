#include "tests/support/FakeClock.h"

#include <cstdlib>
#include <ctime>

#include "tests/support/Wait.h"

FakeClock::FakeClock() {
  setenv("TZ", "UTC", 1);
  tzset();
  standin::SetClock(this);
}

FakeClock::~FakeClock() { standin::SetClock(nullptr); }

void FakeClock::Advance(uint64_t milliseconds) {
  std::lock_guard hold(mutex_);
  wall_ms_ += milliseconds;
  tick_ms_ += milliseconds;
  changed_.notify_all();
}

void FakeClock::SkipSleeps() {
  std::lock_guard hold(mutex_);
  skip_sleeps_ = true;
  changed_.notify_all();
}

bool FakeClock::WaitForSleepers(size_t count) {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, kPatience, [&] {
    return static_cast<size_t>(
               std::distance(wake_ticks_.upper_bound(tick_ms_), wake_ticks_.end())) >= count;
  });
}

std::vector<uint64_t> FakeClock::Sleeps() {
  std::lock_guard hold(mutex_);
  return sleeps_;
}

void FakeClock::Sleep(uint64_t milliseconds) {
  std::unique_lock hold(mutex_);
  sleeps_.push_back(milliseconds);
  if (skip_sleeps_) {
    hold.unlock();
    Advance(milliseconds);
    return std::this_thread::yield();
  }
  const auto wake_tick = wake_ticks_.insert(tick_ms_ + milliseconds);
  changed_.notify_all();
  changed_.wait(hold, [&] { return skip_sleeps_ || tick_ms_ >= *wake_tick; });
  wake_ticks_.erase(wake_tick);
}
