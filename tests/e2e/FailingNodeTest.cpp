// The node fails or changes under the module.

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>

#include "tests/e2e/Neighbour.h"
#include "tests/support/Wait.h"

namespace {

namespace fs = std::filesystem;

using sandbox::Channel;
using sandbox::SimulatedPod;
using testing::ElementsAre;
using testing::IsEmpty;

class FailingNodeTest : public NeighbourhoodTest {
 protected:
  // Starts processes, which connect and open files, for as long as the result lives.
  static Repeater KeepBusy(SimulatedPod& pod) {
    return Repeater([&pod, pid = uint32_t{10}]() mutable {
      pod.Exec({.pid = ++pid, .ppid = 1, .argv = {"busy"}});
      pod.Connect({.pid = pid});
      pod.Open({.pid = pid, .path = "/etc/passwd"});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }
};

class CriTest : public NeighbourhoodTest {
 protected:
  CriTest() { fs::remove(library); }

  void StartTroubled() {
    fs::create_symlink(TROUBLED_CRI, library);
    Start();
  }
  std::string Trouble(const std::string& name) { return node.app_dir() + "/cri/trouble/" + name; }
  void AwaitQuery(const std::string& id) {
    Require(WaitUntil([&] { return fs::exists(Trouble(id + ".asked")); }), "a query for " + id);
  }
  // A pod without an object id is left alone until it ends.
  void ExpectDisabled(const std::string& id) {
    const auto pod = node.ConnectPod({.id = id});
    EXPECT_TRUE(WaitUntil(
        [&] { return pod->Connections(Channel::kData) == 1 && !pod->Connected(Channel::kData); }));
    EXPECT_TRUE(pod->Connected(Channel::kShim));
    EXPECT_THAT(Statuses(id), IsEmpty());
  }

  const std::string library = node.app_dir() + "/libcri.so";
  const std::string web = sandbox::ContainerId("web");
};

// No neighbour here: without the library no pod has an id to be reported under.
TEST_F(CriTest, TheLibraryIsMissing) {
  node.Start();
  ExpectDisabled("first");
  ExpectDisabled("second");
  EXPECT_EQ(node.Exceptions("kata_cri_err"), 2);
  EXPECT_EQ(node.CountLogged("CreateCRIObject module not found"), 1);
}

TEST_F(CriTest, QueriesFail) {
  StartTroubled();
  WriteFile(Trouble("unlucky.fails"), "");
  ExpectDisabled("unlucky");

  WriteFile(Trouble(web + ".fails"), "");
  const auto pod = node.RunPod({.id = "shop"});
  pod->files().AddContainer({.name = "web"});
  pod->Exec({.pid = 10, .ppid = 1, .argv = {"httpd"}, .container_id = web});
  EXPECT_EQ(AwaitExec("shop", 10)["containername"], "N/A");
}

TEST_F(CriTest, QueriesAreSlow) {
  StartTroubled();
  WriteFile(Trouble("shop.hangs"), "");
  WriteFile(Trouble("impatient.hangs"), "");
  const auto pod = node.ConnectPod({.id = "shop"});
  const auto impatient = node.ConnectPod({.id = "impatient"});
  AwaitQuery("shop");
  AwaitQuery("impatient");
  impatient->Stop();
  neighbour->ExpectEveryExecReported();
  fs::remove(Trouble("impatient.hangs"));
  fs::remove(Trouble("shop.hangs"));
  ASSERT_TRUE(pod->WaitUntilRunning());

  // The sender waits for a container's facts, so all events are late; the event loop does not.
  WriteFile(Trouble(web + ".hangs"), "");
  pod->files().AddContainer({.name = "web"});
  pod->Exec({.pid = 10, .ppid = 1, .argv = {"httpd"}, .container_id = web});
  AwaitQuery(web);
  const auto meanwhile = node.RunPod({.id = "meanwhile"});
  AwaitStatus("meanwhile", "start");
  fs::remove(Trouble(web + ".hangs"));
  EXPECT_EQ(AwaitExec("shop", 10)["containername"], "web");
  EXPECT_THAT(Statuses("impatient"), IsEmpty());
}

// The first pod's, whose next step is to load libvexa_service.so: dlclose holds the loader's lock
// while it waits for that thread.
TEST_F(CriTest, TheHostEndsDuringASlowQuery) {
  fs::create_symlink(TROUBLED_CRI, library);
  node.Start();
  WriteFile(Trouble("shop.hangs"), "");
  const auto pod = node.ConnectPod({.id = "shop"});
  AwaitQuery("shop");

  kill(node.host().pid(), SIGTERM);
  node.AwaitLog("Kata Data Sender thread end.");
  fs::remove(Trouble("shop.hangs"));
  EXPECT_EQ(node.Terminate(), 0);
}

TEST_F(FailingNodeTest, ABrokenRuleFileLeavesTheRulesInForceUntilASoundOneComes) {
  Start(4, HURRIED_MODULE);
  const auto pod = node.RunPod({.id = "shop"});
  const auto mark_of_pause = [&](uint32_t pid) {
    pod->Exec({.pid = pid, .ppid = 1, .argv = {"/pause"}});
    return AwaitExec("shop", pid)["cmd_chain_index"];
  };
  const std::string file = node.app_dir() + "/rule/procchain.data";
  // The module knows a change by the file's time, in whole seconds.
  auto time = fs::last_write_time(file);
  const auto touch = [&] { fs::last_write_time(file, time += std::chrono::minutes(1)); };
  const auto await_refusal = [&] {
    const std::string refusal = "kata proc chain periodic rule load fail";
    // The first may be of a look that had begun before the change.
    node.AwaitLog(refusal, node.CountLogged(refusal) + 2);
  };
  std::string rules = ReadFile(BRENLO_SOURCE_DIR "/rules/procchain.xml");
  const std::string first_rule = R"(RULEID="1")";
  rules.replace(rules.find(first_rule), first_rule.size(), R"(RULEID="77")");

  fs::resize_file(file, fs::file_size(file) / 2);
  touch();
  await_refusal();
  node.Seal("procchain", rules.substr(0, rules.find("<AUTO_MERGE>")));
  touch();
  await_refusal();
  fs::remove(file);
  await_refusal();
  EXPECT_EQ(mark_of_pause(10), "S1");

  node.Seal("procchain", rules);
  touch();
  node.AwaitLog("kata proc chain periodic rule load ok");
  EXPECT_EQ(mark_of_pause(11), "S77");
}

TEST_F(FailingNodeTest, ADeletedSocketFileIsBackAfterTheNextNotification) {
  Start();
  fs::remove(node.service_addr());
  SimulatedPod pod(node.app_dir(), {.id = "shop"});
  EXPECT_FALSE(pod.ConnectShim(node.service_addr(), {}));

  node.SetSwitches({});
  ASSERT_TRUE(pod.Start(node.service_addr()) && pod.WaitUntilRunning());
  EXPECT_EQ(node.Exceptions("kata_pod_service_lasterr"), ENOENT);
  pod.Exec({.pid = 10, .ppid = 1, .argv = {"true"}});
  AwaitExec("shop", 10);
  EXPECT_THAT(Statuses("neighbour"), ElementsAre("start"));
}

TEST_F(FailingNodeTest, ConfigurationsArePushedDuringTraffic) {
  Start();
  const auto pod = node.RunPod({.id = "shop"});
  const auto push = [&](const std::string& obj_id, TextMembers settings) {
    settings.emplace("stop_monitor", "0");
    node.Deliver(kClientConfType, ClientConfPush(obj_id, settings));
  };
  {
    const Repeater traffic = KeepBusy(*pod);
    for (int round = 0; round < 12; ++round) {
      const std::string on = std::to_string(round % 2);
      // Other probes take new channels, and samples are lost between; so the neighbour keeps its.
      const int connections = pod->Connections(Channel::kData);
      push("vexa-shop", {{"vexa_tcp_netstat", on}, {"vexa_script_info", on}});
      push("vexa-neighbour", {{"vexa_bin_info", on}, {"vexa_script_info", on}});
      push("vexa-nobody", {});
      node.SetSwitches({{"vexa_proc_chain", on}, {"proc_filter", on}, {"proc_filter_method", on}});
      node.Deliver(
          kCollectRuleType,
          CollectRulePush({RuleOperation("add", on, R"([{"check_key":"app=db","sign":"id"}])")}));
      ASSERT_TRUE(WaitUntil(
          [&] { return pod->Connections(Channel::kData) > connections && pod->Running(); }));
    }
  }
  pod->Exec({.pid = 5, .ppid = 1, .argv = {"true"}});
  AwaitExec("shop", 5);
  EXPECT_THAT(Statuses("shop"), ElementsAre("start"));
  EXPECT_EQ(neighbour->pod().Connections(Channel::kData), 1);
}

// Switching off ends every pod, the neighbour too, with whatever it has under way.
TEST_F(FailingNodeTest, MonitoringIsSwitchedOffAndOnDuringTraffic) {
  Start();
  neighbour->ExpectEveryExecReported();
  std::vector<std::string> ended = {"neighbour"};
  for (int round = 0; round < 10; ++round) {
    const std::string id = ended.emplace_back("shop-" + std::to_string(round));
    const auto pod = node.RunPod({.id = id});
    const Repeater traffic = KeepBusy(*pod);
    AwaitStatus(id, "start");
    const auto latecomer = node.ConnectPod({.id = "latecomer"});

    node.SetSwitches({{"vexa_safe", "0"}});
    node.ResumeMonitoring();
    EXPECT_TRUE(WaitUntil(
        [&] { return !pod->Connected(Channel::kShim) && !latecomer->Connected(Channel::kShim); }));
  }
  for (const std::string& id : ended) {
    AwaitStatus(id, "stop");
    EXPECT_THAT(Statuses(id), ElementsAre("start", "stop")) << id;
  }
  neighbour->ExpectNoExecReportedTwice();
  MoveIn("next-neighbour");
}

}  // namespace
