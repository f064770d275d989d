#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/Mutex.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;
// Every so often a holder keeps the lock long enough that the others stop spinning and sleep.
constexpr int kRoundsPerLongHold = 2000;
constexpr auto kLongHold = std::chrono::microseconds(300);

// Runs `round` in kThreads threads, kRounds times each, and answers whether any two ever ran it at
// once, and how often it ran in all.
template <class Round>
std::pair<bool, int> RunTogether(const Round& round) {
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  int runs = 0;  // only ever changed inside `round`'s hold
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 1; i <= kRounds; ++i) {
          round([&] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            ++runs;
            if (i % kRoundsPerLongHold == 0) std::this_thread::sleep_for(kLongHold);
            inside.fetch_sub(1);
          });
        }
      });
    }
  }
  return {overlapped.load(), runs};
}

TEST(SpinningMutexTest, HoldersNeverOverlapWhetherTheOthersSpinOrSleep) {
  vrn::SpinningMutex mutex;
  const auto [overlapped, runs] = RunTogether([&](const auto& work) {
    vrn::SpinningMutexLock<vrn::SpinningMutex> hold(mutex);
    work();
  });
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(runs, kThreads * kRounds);
}

TEST(SpinningMutexTest, ARecursiveHolderKeepsOthersOutUntilItsOutermostRelease) {
  vrn::RecursiveSpinningMutex mutex;
  const auto [overlapped, runs] = RunTogether([&](const auto& work) {
    vrn::SpinningMutexLock<vrn::RecursiveSpinningMutex> outer(mutex);
    { vrn::SpinningMutexLock<vrn::RecursiveSpinningMutex> inner(mutex); }
    work();
  });
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(runs, kThreads * kRounds);
}

}  // namespace
