// File inspection against a simulated pod: real files, the runtime's library, and the audit agent
// over its socket.

#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>

#include "sandbox/SimulatedPod.h"
#include "src/Vexa/VexaCtrlConnection.h"
#include "src/Vexa/VexaServiceImpl.h"
#include "src/common/PodRouter.h"
#include "tests/src/file_cache/Surroundings.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakeThreadPool.h"

namespace {

using testing::ElementsAre;

// Carries guest requests to one pod's agent.
class AgentLink final : public IPodRouter, private VexaCtrlConnection::Delegate {
 public:
  // Hash requests reach the agent for as long as this object is installed as the router.
  AgentLink() { InstallPodRouter(this); }
  ~AgentLink() { WithdrawPodRouter(); }

  void StartPodRequest(const std::string&, std::unique_ptr<RequestBase> request) override {
    connection.StartRequest(std::move(request));
  }
  vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string&) override { return {}; }

  VexaCtrlConnection connection{this};
  bool ready = false;

 private:
  void OnCtrlConnReady(const AgentPodInfo&) override { ready = true; }
  void OnCtrlConnError(int error) override { ADD_FAILURE() << "control channel error " << error; }
  void OnEBPFLoaded(bool) override {}
  void OnCtrlConnClose() override {}
};

class RealGuestTest : public InspectionTest {
 protected:
  void SetUp() override {
    // The built library is linked into the app directory before the pod service is created.
    std::filesystem::create_symlink(BRENLO_OUT_DIR "/libvexa_service.so",
                                    host.app_dir() + "/libvexa_service.so");
    ASSERT_TRUE(link.connection.Init(guest.control_path()));
    // A successful Init does not yet mean that the agent can be asked; OnCtrlConnReady says so,
    // and the loop has to run for it to arrive.
    ASSERT_TRUE(loop.RunUntil([&] { return link.ready; }));
    pod = vrn::MakeRef<Supervisor>(CreatePodService("pod-1"));
    pod->cache.Init(*Watching());
  }

  void OpenAndExamine(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      ASSERT_TRUE(pod->cache.AddFileEvent(path, Process(10, container), 1, 0, 0));
    }
    // Pauses pass on the set clock; the agent gets real time.
    constexpr uint64_t kHashTimeoutMs = 20'000;
    // Each round runs the posted work and then waits for the next item. It ends when there was
    // nothing to run or no timer is left, which means that every file has been dealt with.
    while (pool.RunAll() > 0 && !loop.PendingDelays().empty()) {
      // A shorter delay is a pause and is skipped. The full 20,000 means that a hash is awaited,
      // and advancing the clock then would time it out before the agent had a chance to answer.
      if (const uint64_t delay = loop.PendingDelays().front(); delay < kHashTimeoutMs) {
        loop.Advance(delay);
      }
      ASSERT_TRUE(loop.RunUntil([&] { return pool.QueueSize() > 0; }));
    }
  }

  std::string Sha256Sum(const std::string& path) const {
    // Hashes the file where it lies on the node, independently of the agent, to have something to
    // compare the reports with.
    const std::string command = "sha256sum '" + guest.files().NodePath(container, path) + "'";
    const std::unique_ptr<FILE, decltype(&pclose)> output(popen(command.c_str(), "r"), pclose);
    std::string sum(64, ' ');
    // The digest comes first in the output, so reading 64 characters leaves out the file name
    // behind it.
    EXPECT_EQ(std::fread(sum.data(), 1, sum.size(), output.get()), sum.size());
    return sum;
  }

  FakeEventEngine loop{clock};
  FakeThreadPool pool;
  // Declared before the container and the link, which both need it, and destroyed after them.
  sandbox::SimulatedPod guest{host.app_dir(), {.id = "pod-1"}};
  const std::string container = guest.files().AddContainer({.name = "web"});
  AgentLink link;
  vrn::scoped_refptr<Supervisor> pod;
};

TEST_F(RealGuestTest, EachKindIsReportedOnceAndAgainOnlyAfterAChange) {
  const struct {
    const char* message;
    std::string path;
    std::string content;
  } files[] = {
      {kBinInfo, "/usr/bin/tool", ReadFile("/bin/sh")},
      {kScriptInfo, "/opt/backup", "#!/bin/sh\ntar c /data\n"},
      {kWebInfo, "/var/www/up.php", "<?php eval($_POST['x']);\n"},
  };
  // The plain text file is examined along with the others but must never lead to a hash request or
  // a report.
  std::vector<std::string> paths = {"/etc/motd"};
  guest.files().Write(container, paths.front(), "Welcome.\n");
  for (const auto& file : files) {
    guest.files().Write(container, file.path, file.content);
    paths.push_back(file.path);
  }

  OpenAndExamine(paths);
  OpenAndExamine(paths);
  // Three hashes for two passes over four files: the second pass finds nothing changed and asks
  // for none.
  EXPECT_EQ(guest.agent().Calls(sandbox::kGetProcessesInfo).size(), 3);

  for (const auto& file : files) {
    const std::string first = Sha256Sum(file.path);
    EXPECT_THAT(Reported(file.message, "sha256"), ElementsAre(first));
    // One more character changes size and digest but not the kind of file. All paths are opened
    // again, yet only this one may gain a report.
    guest.files().Write(container, file.path, file.content + "#");
    OpenAndExamine(paths);
    EXPECT_THAT(Reported(file.message, "sha256"), ElementsAre(first, Sha256Sum(file.path)));
  }
}

}  // namespace
