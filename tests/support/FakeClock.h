#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "host/lib/StandIn.h"

// Both of the host's clocks and its msleep, for as long as the object lives. Time passes only when
// the test says so, and the time zone is UTC. It must outlive the threads that use it.
class FakeClock final : public standin::Clock {
 public:
  static constexpr int64_t kStartSeconds = 1'700'000'000;  // 2023-11-14 22:13:20
  static constexpr uint64_t kStartTick = 10'000'000;
  static constexpr uint64_t kMsPerSecond = 1000;

  FakeClock();
  ~FakeClock() override;

  void Advance(uint64_t milliseconds);
  void AdvanceSeconds(uint64_t seconds) { Advance(seconds * kMsPerSecond); }
  // Steps the wall clock alone.
  void SetWallSeconds(int64_t seconds) { wall_ms_ = seconds * kMsPerSecond; }

  // A sleep lasts until Advance has covered it. After this it advances the clock itself and returns
  // at once, which also lets a thread that sleeps in a loop be joined.
  void SkipSleeps();
  // Waits until that many threads are in a sleep that is not over yet.
  [[nodiscard]] bool WaitForSleepers(size_t count);
  // Every sleep that was begun, in milliseconds.
  std::vector<uint64_t> Sleeps();
  // How often the wall clock has been read: a sign that a thread which reads it has been round.
  uint64_t WallReads() const { return wall_reads_; }

  uint64_t TickMs() override { return tick_ms_; }
  uint64_t WallMs() override {
    ++wall_reads_;
    return wall_ms_;
  }
  void Sleep(uint64_t milliseconds) override;

 private:
  std::atomic<uint64_t> tick_ms_ = kStartTick;
  std::atomic<uint64_t> wall_ms_ = kStartSeconds * kMsPerSecond;
  std::atomic<uint64_t> wall_reads_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool skip_sleeps_ = false;
  std::multiset<uint64_t> wake_ticks_;
  std::vector<uint64_t> sleeps_;
};
