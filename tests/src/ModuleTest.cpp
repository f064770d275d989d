// The module object's own decisions, on the real event loop and pool.

#include <gmock/gmock.h>

#include <filesystem>

#include "sandbox/SimulatedPod.h"
#include "src/ModuleBrenloImpl.h"
#include "src/common/ContainerRoot.h"
#include "src/common/CurrentConfig.h"
#include "src/data/DataProcComponents.h"
#include "tests/support/Gate.h"
#include "tests/support/OnLoop.h"
#include "tests/support/ServerMessages.h"
#include "tests/support/TestHost.h"

namespace {

using Level = vrn::VrnLogLevel;

// Written by the request's callback and read by the test's thread, hence atomic.
std::atomic<int> g_request_result = 0;

class ModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    host.SealRules("procchain", ReadFile(BRENLO_SOURCE_DIR "/rules/procchain.xml"));
    std::filesystem::create_symlink(BRENLO_OUT_DIR "/libcri.so", host.app_dir() + "/libcri.so");
    standin::SetSwitches({{"vexa_service_addr", socket_path}, {"vexa_check_peer", "0"}});
  }
  // The module goes first, then the threads, and the data components last, when no thread is left
  // that could still use them.
  void TearDown() override {
    plugin.reset();
    StopDataProcThreads();
    GetThreadPool()->Stop();
    GetEventEngine()->Stop();
    ReleaseDataProcComponents();
  }

  static void Notify(const standin::Switches& switches) {
    // The values must be in place before the notification, since that is when the module looks at
    // them.
    standin::SetSwitches(switches);
    standin::NotifyConfigChanged();
  }
  // Posts the closure to the loop, or to the pool, until it is refused or there are `count` of it.
  template <class Closure>
  static void PostMany(bool (*post)(vrn::TaskPtr&), int count, Closure closure) {
    for (int i = 0; i < count; ++i) {
      auto task = vrn::NewClosureTask(closure);
      if (!post(task)) return;
    }
  }
  static int RequestResult() {
    EXPECT_TRUE(
        StartPodRequest("vexa-a", std::make_unique<GetProcessInfoRequest>(
                                      [](int result, auto, auto) { g_request_result = result; })));
    // The empty closure is queued behind the request, so once it has run the request has been
    // answered.
    OnLoop([] {});
    // Reading also resets the value, so that an old answer cannot pass for the next one.
    return g_request_result.exchange(0);
  }

  TestHost host;
  const std::string socket_path = host.temp() / "service";
  std::unique_ptr<ModuleBrenloImpl> plugin = std::make_unique<ModuleBrenloImpl>();
};

TEST_F(ModuleTest, NothingRunsUntilMonitoringIsSwitchedOn) {
  // Without a configuration manager the start is refused, and the same object can be started
  // later.
  standin::SetConfigManagerPresent(false);
  EXPECT_EQ(plugin->Start(), 0);
  standin::SetConfigManagerPresent(true);
  ASSERT_EQ(plugin->Start(), 1);
  EXPECT_FALSE(GetCurrentConfig());

  // The container root is taken over already, but the loop does not run and no message handler is
  // registered before vexa_safe is set.
  Notify({{"vexa_container_root", "/roots/%s"}, {"stop_monitor", "0"}});
  EXPECT_EQ(BuildContainerHostPath("/x", "c"), "/roots/c/x");
  EXPECT_FALSE(GetEventEngine()->IsRunning());
  EXPECT_FALSE(standin::DeliverMessage(kFileGetType, ""));

  Notify({{"vexa_safe", "1"}});
  EXPECT_TRUE(standin::DeliverMessage(kFileGetType, ""));
  // No pod is connected, so the request has to fail, but it does get its answer.
  EXPECT_EQ(RequestResult(), -101);
  EXPECT_TRUE(std::filesystem::is_socket(socket_path));

  plugin.reset();
  // The loop outlives the module, so a late request is still answered instead of being lost.
  EXPECT_EQ(RequestResult(), -101);
  EXPECT_FALSE(GetPodDataContext("vexa-a"));
  EXPECT_FALSE(standin::DeliverMessage(kFileGetType, ""));
  EXPECT_FALSE(standin::DeliverMessage(kCollectRuleType, ""));
}

TEST_F(ModuleTest, AFrameworkThatDidNotStartIsNotTriedAgain) {
  // A pool that has been stopped makes the basic components fail when the switch comes.
  GetThreadPool()->Stop();
  ASSERT_EQ(plugin->Start(), 1);
  Notify({{"vexa_safe", "1"}});
  Notify({{"vexa_lost_limit", "5"}, {"vexa_container_root", "/roots/%s"}});

  // Both notifications try to start the work, hence two lines below, but the pool is only
  // initialised the first time.
  EXPECT_EQ(host.CountLogged(Level::kError, "InitBaseComponents init thread pool failed!"), 1);
  EXPECT_EQ(host.CountLogged(Level::kError, "StartWork init basic components failed!"), 2);
  // Plain settings are still taken over after the failure, while the container root stays as it
  // was at the first attempt.
  EXPECT_EQ(GetCurrentConfig()->GetInt(PodConfig::kLostLimit), 5);
  EXPECT_EQ(BuildContainerHostPath("/x", "c"), "/containers/c/rootfs/x");
}

TEST_F(ModuleTest, ASwitchWaitsForRoomOnABusyLoopInsteadOfRacingWithIt) {
  ASSERT_EQ(plugin->Start(), 1);
  Notify({{"vexa_safe", "1"}});
  Gate gate;
  // Holds the loop inside one task, so that nothing queued behind it can run.
  PostMany(PostTaskToMain, 1, [&] { gate.Pass(); });
  EXPECT_TRUE(gate.WaitForArrivals(1));
  // Posts until the loop refuses, which leaves no room for the task that the switch needs.
  PostMany(PostTaskToMain, INT_MAX, [] {});

  // On its own thread, because the notification waits for room that only the opened gate can make.
  std::jthread notifier([] { Notify({{"vexa_safe", "0"}}); });
  EXPECT_TRUE(WaitUntil([&] { return host.Logged(Level::kError, "push task failed!"); }));
  // The stop must not run on the notifying thread while the loop is busy; it happens once the loop
  // is free, and just once.
  EXPECT_EQ(host.CountLogged("ModuleBrenloImpl StopPodMan"), 0);
  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return host.CountLogged("ModuleBrenloImpl StopPodMan") == 1; }));
}

TEST_F(ModuleTest, RemovalSendsEveryStopEvenWhileThePoolIsStuck) {
  ASSERT_EQ(plugin->Start(), 1);
  Notify({{"vexa_safe", "1"}});
  sandbox::SimulatedPod pod(host.app_dir());
  ASSERT_TRUE(pod.Start(socket_path));
  ASSERT_TRUE(WaitUntil([&] { return host.Sent("T_MSG_OBJECT_STATUS").size() == 1; }));
  Gate gate;
  // One task for each pool thread; the four arrivals prove that all of them are held at the same
  // time.
  PostMany(PostTaskToPool, 4, [&] { gate.Pass(); });
  EXPECT_TRUE(gate.WaitForArrivals(4));

  plugin.reset();
  // The second message is the stop. The gate is still closed, so it cannot have gone through the
  // pool.
  EXPECT_EQ(host.Sent("T_MSG_OBJECT_STATUS").size(), 2);
  gate.Open();
  // The held tasks refer to the gate, so the pool has to finish them before the gate goes out of
  // scope, which is earlier than TearDown.
  GetThreadPool()->Stop();
}

}  // namespace
