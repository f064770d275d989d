// Pods that end at any moment leave nothing behind, on the node or at the server.

#include <gmock/gmock.h>

#include <filesystem>

#include "tests/e2e/Neighbour.h"
#include "tests/support/Wait.h"

namespace {

using sandbox::Channel;
using sandbox::SimulatedPod;
using testing::ElementsAre;
using testing::IsEmpty;

// Compares the host's threads and descriptors before and after pods have come and gone. The
// neighbour stays connected throughout, so its share is in both figures.
class ShimTest : public NeighbourhoodTest {
 protected:
  void StartAndTakeStock(int log_level) {
    Start(log_level);
    // Counting waits until the neighbour's execs have gone all the way through, so that what the
    // host sets up for a working pod is already in the figures.
    neighbour->ExpectEveryExecReported();
    threads_ = ThreadCount(node.host().pid());
    descriptors_ = DescriptorCount(node.host().pid());
  }
  void ExpectNothingLeftBehind() {
    const pid_t host = node.host().pid();
    // Descriptors get time to fall back. The threads are then compared once and exactly, so one
    // too few fails as well.
    EXPECT_TRUE(WaitUntil([&] { return DescriptorCount(host) <= descriptors_; }))
        << DescriptorCount(host) << " descriptors, from " << descriptors_;
    EXPECT_EQ(ThreadCount(host), threads_);
  }

 private:
  size_t threads_ = 0;
  size_t descriptors_ = 0;
};

// How a pod is brought to rest in a state.
struct Stay {
  const char* name;
  int state;
  sandbox::PodSpec spec;
  std::function<void(SimulatedPod&)> before_announcing;
  std::function<void(SimulatedPod&)> once_running;
  bool reported = false;  // the server hears of the pod
};

auto NotListening(Channel channel) {
  // The channel is captured by value, because the function returned here is called long after this
  // one has ended.
  return [channel](SimulatedPod& pod) { pod.SetListening(channel, false); };
}

auto NotAnswering(const char* method) {
  return [method](SimulatedPod& pod) { pod.agent().Misbehave(method, {.answers = 0}); };
}

// State 4 is left as soon as it is entered.
std::vector<Stay> Stays(Node& node) {
  const auto unknown_to_cri = [](SimulatedPod& pod) { pod.files().RemovePodDocument(); };
  // The push is addressed to "vexa-ready", so it works only as long as that stay is named "ready".
  const auto stop_probes = [&node](SimulatedPod&) {
    node.Deliver(kClientConfType, ClientConfPush("vexa-ready", {{"stop_monitor", "1"}}));
  };
  const auto exec = [](SimulatedPod& pod) { pod.Exec({.pid = 10, .argv = {"true"}}); };
  const auto lose_samples = [](SimulatedPod& pod) { pod.ReportLost(1'000'000); };
  const auto remove_probe_objects = [&node](SimulatedPod&) {
    std::filesystem::remove_all(node.app_dir() + "/ebpf");
  };
  // "unsupported" has to stay last: it removes the probe objects from the application directory
  // that all pods share. A stay with a step for once_running first reaches state 8 and is then
  // expected in its own state.
  return {
      {"no-control", 1, {}, NotListening(Channel::kControl)},
      {"no-info", 2, {}, NotAnswering(sandbox::kGetVexaPodInfo)},
      {"no-data", 3, {}, NotListening(Channel::kData)},
      {"no-labels", 5, {}, unknown_to_cri},
      {"ready", 6, {}, nullptr, stop_probes, true},
      {"no-probes", 7, {}, NotAnswering(sandbox::kLoadAttachBpfFileWithPageNr), nullptr, true},
      {"running", 8, {}, nullptr, exec, true},
      {"no-uid", 9, {.uid = ""}},
      {"suspended", 10, {}, nullptr, lose_samples, true},
      {"unsupported", 9, {}, remove_probe_objects, nullptr, true},
  };
}

// Waits until the last change of any pod's state, from that log line on, is one to `state`.
void AwaitState(Node& node, size_t first_line, int state) {
  // Kept across polls together with first_line, so a poll without new lines still judges the
  // latest change seen.
  std::string last_change;
  const auto arrived = [&] {
    for (const auto& log = node.host().Errors(); first_line < log.size(); ++first_line) {
      if (log[first_line].find("VexaPodInstance change stat") != std::string::npos) {
        last_change = log[first_line];
      }
    }
    // The space and the end of the line keep the numbers apart: a change to 10 does not pass for
    // one to 1.
    return last_change.ends_with(" to " + std::to_string(state));
  };
  Require(WaitUntil(arrived), "state " + std::to_string(state));
}

TEST_F(ShimTest, DisconnectsInEachStateOfItsPod) {
  StartAndTakeStock(5);
  // Log lines add up over the test, so every disconnect waits for one more than the last. This
  // holds because pods end one at a time and the neighbour stays.
  size_t ended = 0;
  const auto disconnect = [&](SimulatedPod& pod) {
    pod.Stop();
    node.AwaitLog("VexaPodInstance destry!", ++ended);
    EXPECT_TRUE(WaitUntil(
        [&] { return !pod.Connected(Channel::kControl) && !pod.Connected(Channel::kData); }));
  };

  SimulatedPod mute(node.app_dir(), {.id = "mute"});
  // The shim connects but sends only the start of its announcement, or nothing, before it goes.
  for (const size_t bytes_announced : {0, 3, 10}) {
    ASSERT_TRUE(mute.ConnectShim(node.service_addr()));
    mute.Write(Channel::kShim,
               sandbox::InitMessage(mute.control_path()).substr(0, bytes_announced));
    disconnect(mute);
  }

  for (Stay& stay : Stays(node)) {
    SCOPED_TRACE(stay.name);
    stay.spec.id = stay.name;
    SimulatedPod pod(node.app_dir(), stay.spec);
    // Taken before the pod starts, so that no change of its state is missed and those of earlier
    // pods do not count.
    const size_t first_line = node.host().Errors().size();
    if (stay.before_announcing) stay.before_announcing(pod);
    ASSERT_TRUE(pod.Start(node.service_addr()));
    if (stay.once_running) {
      AwaitState(node, first_line, 8);
      stay.once_running(pod);
    }
    AwaitState(node, first_line, stay.state);
    // Waiting for "start" before the disconnect makes sure that the pod ends after the server has
    // heard of it.
    if (stay.reported) AwaitStatus(stay.name, "start");

    disconnect(pod);
    if (stay.reported) {
      AwaitStatus(stay.name, "stop");
      EXPECT_THAT(Statuses(stay.name), ElementsAre("start", "stop"));
    } else {
      EXPECT_THAT(Statuses(stay.name), IsEmpty());
    }
  }
  ExpectNothingLeftBehind();
}

TEST_F(ShimTest, TwoHundredPodsComeAndGo) {
  constexpr int kPods = 200;
  constexpr int kAtOnce = 20;
  const auto id = [](int number) { return "pod-" + std::to_string(number); };
  // The others go while they are being set up, in whichever state that is.
  const auto gets_to_work = [](int number) { return number % 4 != 0; };
  StartAndTakeStock(4);

  for (int first = 0; first < kPods; first += kAtOnce) {
    std::map<int, std::unique_ptr<SimulatedPod>> pods;
    for (int number = first; number < first + kAtOnce; ++number) {
      auto pod = node.ConnectPod({.id = id(number)});
      // A pod that is not kept is destroyed at the end of this turn, just after its shim has
      // connected. Of each 20, 15 stay until the batch ends and then go together.
      if (gets_to_work(number)) pods[number] = std::move(pod);
    }
    for (const auto& [number, pod] : pods) {
      ASSERT_TRUE(pod->WaitUntilRunning());
      AwaitStatus(id(number), "start");
      pod->files().Write("", "/job.sh", "#!/bin/sh\ntrue\n");
      pod->Exec({.pid = 10, .ppid = 1, .argv = {"sh", "job.sh"}});
      pod->Connect({.pid = 10});
      pod->Open({.pid = 10, .path = "/job.sh"});
    }
  }
  for (int number = 0; number < kPods; ++number) {
    // Only pods that ran are sure to send a "stop"; the others may have gone before the server
    // heard of them.
    if (gets_to_work(number)) AwaitStatus(id(number), "stop");
  }
  ExpectNothingLeftBehind();

  // Checked while the host still runs, and then reset, or TearDown would wait for execs that a
  // terminated host cannot report.
  neighbour->ExpectEveryExecReported();
  neighbour.reset();
  ASSERT_EQ(node.Terminate(), 0);
  for (int number = 0; number < kPods; ++number) {
    // After the host's exit no more can come, so a "start" without its "stop" is final and fails
    // here.
    EXPECT_THAT(Statuses(id(number)), testing::AnyOf(ElementsAre("start", "stop"), IsEmpty()))
        << id(number);
  }
}

}  // namespace
