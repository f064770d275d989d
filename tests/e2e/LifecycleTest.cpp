#include <gmock/gmock.h>
#include <sys/un.h>

#include <filesystem>

#include "tests/e2e/Node.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace {

using sandbox::Channel;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;

class LifecycleTest : public testing::Test {
 protected:
  Event AwaitStatus(const std::string& status, const std::string& obj_id) {
    return node.Await("T_MSG_OBJECT_STATUS", {{"status", status}, {"obj_id", obj_id}});
  }
  // Answers the object id that it is reported under.
  std::string ExecIsReported(sandbox::SimulatedPod& pod, uint32_t pid) {
    pod.Exec({.pid = pid, .ppid = 1, .argv = {"true"}});
    return node.Await("T_MSG_PROC", {{"pid", std::to_string(pid)}}).obj_id;
  }

  Node node;
};

TEST(LibraryTest, ExportsItsTwoEntryPointsAndNothingElse) {
  ChildProcess symbols(
      {"/usr/bin/nm", "--dynamic", "--defined-only", BRENLO_OUT_DIR "/libbrenlo.so"});
  ASSERT_EQ(symbols.Wait(), 0);
  EXPECT_THAT(symbols.Output(), ElementsAre(EndsWith(" GetModuleBase"), EndsWith(" RemoveModule")));
}

TEST_F(LifecycleTest, TheHeartbeatListsThePodsThatHaveStartedAndNotStopped) {
  node.Start();
  const auto stays =
      node.RunPod({.id = "stays", .labels = {{"sandbox.example.com/user-id", "u-7"}}});
  const auto leaves = node.RunPod({.id = "leaves"});
  EXPECT_EQ(AwaitStatus("start", "vexa-stays")["zem_uid"], "u-7");
  AwaitStatus("start", "vexa-leaves");
  leaves->Stop();
  AwaitStatus("stop", "vexa-leaves");

  const auto pods = Parsed(node.Await("T_MSG_PLUGIN_POD_HEART_QUORZELMONITOR")["pods"]);
  ASSERT_EQ(pods.Size(), 1);
  EXPECT_STREQ(pods[0]["obj_id"].GetString(), "vexa-stays");
  EXPECT_STREQ(pods[0]["data"]["os_version"].GetString(), "Simulated Linux 1.0");
  EXPECT_STREQ(pods[0]["data"]["sysinfo"].GetString(), "5.10.134-13.x86_64");
}

TEST_F(LifecycleTest, APodWaitsForItsPushedConfigurationAndFollowsIt) {
  node.Start({{"vexa_node_config", "0"}});
  const auto pod = node.ConnectPod({.id = "shop"});
  AwaitStatus("start", "vexa-shop");
  EXPECT_THAT(pod->agent().Programs(), IsEmpty());

  node.Deliver(kClientConfType,
               ClientConfPush("vexa-shop", {{"stop_monitor", "0"}, {"vexa_tcp_netstat", "0"}}));
  ASSERT_TRUE(WaitUntil([&] { return pod->agent().Calls(sandbox::kCloseProgFd).size() == 1; }));
  EXPECT_EQ(pod->agent().Calls(sandbox::kCloseProgFd)[0].program, "kprobe/tcp_connect");
  EXPECT_EQ(ExecIsReported(*pod, 10), "vexa-shop");
}

TEST_F(LifecycleTest, ACollectRuleGivesAPodAnotherObjectId) {
  node.Start();
  node.Deliver(kCollectRuleType,
               CollectRulePush({RuleOperation(
                   "add", "1", R"([{"check_key":"app=db","sign":"instance","is_objid":"1"}])")}));
  const auto pod = node.RunPod({.id = "shop", .labels = {{"app", "db"}, {"instance", "db-7"}}});

  const Event start = AwaitStatus("start", "vexa-db-7");
  EXPECT_EQ(start["calc_pod_uid"], "vexa-shop");
  EXPECT_EQ(start["rule_data"], R"([{"check_key":"app=db","instance":"db-7"}])");
  EXPECT_EQ(ExecIsReported(*pod, 10), "vexa-db-7");
}

TEST_F(LifecycleTest, APodThatLosesTooManySamplesIsSuspendedAndComesBack) {
  node.Start({{"vexa_suspend_period", "1"}});
  const auto pod = node.RunPod({.id = "shop"});
  pod->ReportLost(1001);

  ASSERT_TRUE(WaitUntil([&] { return pod->Connections(Channel::kData) == 2 && pod->Running(); }));
  EXPECT_EQ(node.Exceptions("kata_suspend"), 1);
  EXPECT_EQ(ExecIsReported(*pod, 10), "vexa-shop");
  EXPECT_EQ(node.Events("T_MSG_OBJECT_STATUS").size(), 1);
}

TEST_F(LifecycleTest, MonitoringCanBeSwitchedOffAndOnAgain) {
  node.Start();
  const auto before = node.RunPod({.id = "before"});
  AwaitStatus("start", "vexa-before");

  node.SetSwitches({{"vexa_safe", "0"}});
  AwaitStatus("stop", "vexa-before");
  EXPECT_TRUE(WaitUntil([&] { return !before->Connected(Channel::kShim); }));

  node.ResumeMonitoring();
  const auto after = node.RunPod({.id = "after"});
  EXPECT_EQ(ExecIsReported(*after, 10), "vexa-after");
}

TEST_F(LifecycleTest, AListenerOnAPathTooLongForAnAddressOutlivesANotification) {
  const std::string service_addr = node.app_dir() + "/" + std::string(120, 's');
  // The listener is where the address is cut, and the shims' side cannot name that: a link can.
  const std::string door = node.app_dir() + "/door";
  std::filesystem::create_symlink(service_addr.substr(0, sizeof(sockaddr_un::sun_path)), door);
  node.Start({{"vexa_service_addr", service_addr}});
  sandbox::SimulatedPod first(node.app_dir(), {.id = "first"});
  ASSERT_TRUE(first.Start(door) && first.WaitUntilRunning());

  node.SetSwitches({{"vexa_tcp_netstat", "1"}});
  sandbox::SimulatedPod second(node.app_dir(), {.id = "second"});
  ASSERT_TRUE(second.Start(door) && second.WaitUntilRunning());
  EXPECT_EQ(node.CountLogged("reset _pod_service"), 0);
  EXPECT_EQ(node.Exceptions("kata_pod_service_lasterr"), 0);
}

TEST_F(LifecycleTest, WithoutItsRuleFileMonitoringStaysOffUntilItIsSwitchedOnAnew) {
  const std::string rules = node.app_dir() + "/rule/procchain.data";
  std::filesystem::rename(rules, rules + ".away");
  node.Start();
  sandbox::SimulatedPod refused(node.app_dir(), {.id = "refused"});
  ASSERT_TRUE(refused.ConnectShim(node.service_addr()));
  node.AwaitLog("ModuleBrenloImpl init data proc components failed!");
  EXPECT_TRUE(WaitUntil([&] { return !refused.Connected(Channel::kShim); }));
  EXPECT_FALSE(refused.ConnectShim(node.service_addr(), {}));

  std::filesystem::rename(rules + ".away", rules);
  node.SetSwitches({{"vexa_safe", "0"}});
  node.SetSwitches({{"vexa_safe", "1"}});
  const auto pod = node.RunPod({.id = "shop"});
  EXPECT_EQ(ExecIsReported(*pod, 10), "vexa-shop");
}

TEST_F(LifecycleTest, SigtermStopsEveryPodAndEndsEveryThread) {
  node.Start();
  const auto pod = node.RunPod({.id = "shop"});
  AwaitStatus("start", "vexa-shop");
  pod->Exec({.pid = 10, .ppid = 1, .argv = {"true"}});

  EXPECT_EQ(node.Terminate(), 0);
  EXPECT_EQ(node.Events("T_MSG_OBJECT_STATUS", {{"status", "stop"}}).size(), 1);
  for (const char* line : {"Kata Data Sender thread end.", "Kata file event report thread end"}) {
    EXPECT_THAT(node.host().Errors(), testing::Contains(HasSubstr(line)));
  }
}

}  // namespace
