#include <gmock/gmock.h>

#include "framework/EventEngine.h"
#include "framework/Timer.h"
#include "tests/support/Gate.h"
#include "tests/support/OnLoop.h"
#include "tests/support/TestHost.h"

namespace {

using StartResult = vrn::EventEngine::StartResult;
using testing::ElementsAre;

template <class Closure>
bool Post(Closure closure) {
  auto task = vrn::NewClosureTask(std::move(closure));
  return PostTaskToMain(task);
}

// A timer whose callback is a closure.
struct ClosureTimer {
  std::function<void(intptr_t)> on_fire;
  Timer timer{[](void* self, intptr_t argument) {
                const auto call = static_cast<ClosureTimer*>(self)->on_fire;
                call(argument);
              },
              this};
};

class EventEngineTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(GetEventEngine()->Start(), StartResult::kStarted); }
  void TearDown() override { GetEventEngine()->Stop(); }
};

TEST_F(EventEngineTest, TasksRunInOrderAndOnePostedByATaskComesLater) {
  EXPECT_EQ(GetEventEngine()->Start(), StartResult::kAlreadyStarted);
  Gate gate;
  std::vector<int> order;
  Post([&] { gate.Pass(); });
  Post([&] {
    order.push_back(1);
    Post([&] { order.push_back(3); });
  });
  Post([&] { order.push_back(2); });
  gate.Open();

  ASSERT_TRUE(WaitUntil([&] { return OnLoop([&] { return order.size() == 3; }); }));
  EXPECT_THAT(order, ElementsAre(1, 2, 3));
}

TEST_F(EventEngineTest, AFullQueueRefusesAndStopRunsWhatWasAccepted) {
  Gate gate;
  Post([&] { gate.Pass(); });
  ASSERT_TRUE(gate.WaitForArrivals(1));
  int ran = 0;
  for (int i = 0; i < 4096; ++i) EXPECT_TRUE(Post([&] { ++ran; }));

  auto refused = vrn::NewClosureTask([&] { ++ran; });
  EXPECT_FALSE(PostTaskToMain(refused));
  EXPECT_NE(refused, nullptr);
  EXPECT_EQ(standin::ExceptionValue("kata_push_task_main"), 1);

  gate.Open();
  GetEventEngine()->Stop();
  EXPECT_EQ(ran, 4096);
  EXPECT_FALSE(PostTaskToMain(refused));
  EXPECT_EQ(GetEventEngine()->Start(), StartResult::kFailed);
}

TEST_F(EventEngineTest, ATimerFiresOnceAtItsLatestDeadline) {
  std::vector<intptr_t> fired;
  const auto record = [&](intptr_t argument) { fired.push_back(argument); };
  ClosureTimer moved{record}, stopped{record}, refused{record}, last{record};

  OnLoop([&] {
    EXPECT_FALSE(refused.timer.Start(0, 1));
    stopped.timer.Start(1, 2);
    stopped.timer.Stop();
    moved.timer.Start(3'600'000, 3);
    moved.timer.Start(1, 4);
    last.timer.Start(50, 5);
  });

  ASSERT_TRUE(WaitUntil([&] { return OnLoop([&] { return fired.size() >= 2; }); }));
  EXPECT_THAT(fired, ElementsAre(4, 5));
}

TEST_F(EventEngineTest, ATimerMayBeDestroyedByItsOwnCallback) {
  std::atomic<bool> destroyed = false;
  auto owner = std::make_unique<ClosureTimer>();
  owner->on_fire = [&](intptr_t) {
    owner.reset();
    destroyed = true;
  };
  OnLoop([&] { owner->timer.Start(1); });
  EXPECT_TRUE(WaitUntil([&] { return destroyed.load(); }));
}

TEST_F(EventEngineTest, DestroyingATimerElsewhereOutwaitsACallbackThatRestartsIt) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> entered = false;
    bool left = false;
    {
      ClosureTimer periodic;
      periodic.on_fire = [&](intptr_t) {
        left = false;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        periodic.timer.Start(1);
        left = true;
      };
      periodic.timer.Start(1);
      ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    }
    ASSERT_TRUE(left);
  }
}

}  // namespace
