#include <gtest/gtest.h>

#include <filesystem>

#include "framework/ThreadPool.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Gate.h"

namespace {

template <class Closure>
bool Post(vrn::IThreadPool& pool, Closure closure) {
  auto task = vrn::NewClosureTask(std::move(closure));
  return pool.PostTask(task);
}

int ThreadCount() {
  const std::filesystem::directory_iterator threads("/proc/self/task");
  return std::distance(begin(threads), end(threads));
}

TEST(ThreadPoolTest, OneTaskMoreThanTheLimitMayWait) {
  std::atomic<int> ran = 0;
  Gate gate;
  vrn::IThreadPool& pool = *GetThreadPool();
  ASSERT_TRUE(pool.Start());
  const auto held = [&] {
    gate.Pass();
    ++ran;
  };
  for (int i = 0; i < 2000; ++i) Post(pool, held);
  EXPECT_TRUE(gate.WaitForArrivals(16));
  while (Post(pool, held)) {
  }
  EXPECT_EQ(pool.QueueSize(), 10241);

  auto refused = vrn::NewClosureTask(held);
  EXPECT_FALSE(PostTaskToPool(refused));
  EXPECT_NE(refused, nullptr);
  EXPECT_EQ(standin::ExceptionValue("kata_push_task_tp"), 1);

  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return ran == 10241 + 16; }));
  pool.Stop();
  EXPECT_FALSE(PostTaskToPool(refused));
}

TEST(ThreadPoolTest, EveryTaskPostedUnderAHoldGetsItsThreadWhenTheHoldEnds) {
  constexpr int kThreads = 4;
  Gate gates[20];
  // Only a wake-up brings an idle thread to its task.
  const auto pool = vrn::CreateThreadPool({.min_threads = kThreads, .idle_wait_ms = 3'600'000});
  ASSERT_TRUE(pool->Start());
  for (Gate& gate : gates) {
    {
      const vrn::ScopedWakeupHold hold(pool.get());
      for (int i = 0; i < kThreads; ++i) Post(*pool, [&gate] { gate.Pass(); });
    }
    const bool all_came = gate.WaitForArrivals(kThreads);
    gate.Open();
    ASSERT_TRUE(all_came);
  }
}

TEST(ThreadPoolTest, GrowsWhileTheQueueIsLongAndShrinksAfterTenIdleMinutes) {
  FakeClock clock;
  Gate gate;
  const auto pool = vrn::CreateThreadPool(
      {.min_threads = 2, .max_threads = 4, .grow_threshold = 3, .idle_wait_ms = 1});
  ASSERT_TRUE(pool->Start());
  ASSERT_TRUE(pool->Start());
  const int with_minimum = ThreadCount();
  const auto post_held = [&](int count) {
    for (int i = 0; i < count; ++i) Post(*pool, [&] { gate.Pass(); });
  };

  post_held(2);
  EXPECT_TRUE(gate.WaitForArrivals(2));
  post_held(3);
  EXPECT_EQ(ThreadCount(), with_minimum);
  post_held(1);
  EXPECT_EQ(ThreadCount(), with_minimum + 1);
  post_held(20);
  EXPECT_EQ(ThreadCount(), with_minimum + 2);
  // Every thread has a task, and so nobody ends after its first empty wait.
  EXPECT_TRUE(gate.WaitForArrivals(4));

  gate.Open();
  // Each idle wait reads the time. Up to ten minutes after their last task, all of them stay.
  for (const uint64_t idle_ms : {0, 600'000}) {
    clock.Advance(idle_ms);
    const uint64_t reads = clock.WallReads();
    EXPECT_TRUE(WaitUntil([&] { return clock.WallReads() > reads + 100; }));
    EXPECT_EQ(ThreadCount(), with_minimum + 2) << idle_ms;
  }
  EXPECT_TRUE(WaitUntil([&] {
    clock.Advance(1);
    return ThreadCount() == with_minimum;
  }));
}

TEST(ThreadPoolTest, StopFinishesTheRunningTaskAndDropsTheWaitingOnes) {
  Gate gate;
  bool finished = false;
  const auto waiting = std::make_shared<bool>(false);
  const auto pool = vrn::CreateThreadPool({.min_threads = 1, .max_threads = 1});
  ASSERT_TRUE(pool->Start());
  Post(*pool, [&] {
    gate.Pass();
    finished = true;
  });
  Post(*pool, [waiting] { *waiting = true; });
  EXPECT_TRUE(gate.WaitForArrivals(1));

  std::jthread opener([&] {
    EXPECT_TRUE(WaitUntil([&] { return pool->IsStopping(); }));
    gate.Open();
  });
  pool->Stop();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(*waiting);
  EXPECT_EQ(waiting.use_count(), 1);
}

}  // namespace
