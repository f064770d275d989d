// The built library in this very process, taken away in the middle of its work.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <mutex>

#include "host/api/ModuleBase.h"
#include "tests/e2e/Neighbour.h"
#include "tests/support/TestHost.h"
#include "tests/support/UploadServer.h"
#include "tests/support/Wait.h"

namespace {

constexpr char kStopping[] = "ModuleBrenloImpl StopPodMan";
constexpr char kPipelineEnd[] = "Kata Data Sender thread end.";

bool IsMapped(const std::string& library) {
  // The slash ties the match to the beginning of a file name.
  return ReadFile("/proc/self/maps").find("/" + library) != std::string::npos;
}

class UnloadTest : public testing::Test {
 protected:
  UnloadTest() {
    vrn::CLogMessage::SetLevel(static_cast<int>(vrn::VrnLogLevel::kInfo));
    FurnishApplicationDir(host.app_dir());
    standin::SetSwitches(WithNodeDefaults(Neighbour::RoomySwitches(), service_addr));
    standin::SetMessageSink([this](const standin::Message& message) { return Take(message); });
  }

  void Load() {
    // RTLD_NOW resolves all functions here, so a missing symbol fails the load and not some later
    // call.
    library_ = dlopen(BRENLO_OUT_DIR "/libbrenlo.so", RTLD_NOW | RTLD_LOCAL);
    Require(library_ != nullptr, "the library");
  }
  void Unload() { EXPECT_EQ(dlclose(library_), 0); }

  // A module that works: it reports the execs of a new neighbour.
  void StartModule(const std::string& neighbour_id) {
    IModuleBase* module = reinterpret_cast<GetModuleBaseFunc>(dlsym(library_, "GetModuleBase"))();
    Require(module->Init() && module->Start(), "the module's start");
    standin::NotifyConfigChanged();
    neighbour.emplace(host.app_dir(), service_addr, neighbour_id,
                      [this] { return Events("T_MSG_PROC"); });
    neighbour->ExpectEveryExecReported();
  }
  void RemoveModule() { reinterpret_cast<RemoveModuleFunc>(dlsym(library_, "RemoveModule"))(); }

  // Leaves a pod with a hash that its agent holds back, an upload that goes on only once the module
  // is being stopped, and a burst of samples.
  void PutWorkInFlight(const std::string& pod_id) {
    const std::string content(30'000, 'x');
    busy.emplace(host.app_dir(), sandbox::PodSpec{.id = pod_id});
    busy->files().Write("", "/usr/bin/sh", ReadFile("/bin/sh"));
    busy->files().Write("", "/data.bin", content);
    // Set before the pod starts, so that not even the first request for a hash is answered.
    busy->agent().Misbehave(sandbox::kGetProcessesInfo, {.held = true});
    Require(busy->Start(service_addr) && busy->WaitUntilRunning(), "the probes of " + pod_id);

    busy->Exec({.pid = 10, .ppid = 1, .argv = {"sh"}});
    // Without this wait the module could be removed before the request was made, and nothing would
    // be pending.
    Require(WaitUntil([&] { return !busy->agent().Calls(sandbox::kGetProcessesInfo).empty(); }),
            "a request for a hash");

    const size_t chunks = Events("T_MSG_FILE_CONTENT").size();
    // Must be set before the request. If one stop was logged in an earlier round, a stale 0 would
    // let Take pass the first chunk at once, as 1 > 0.
    stops_before_upload_ = host.CountLogged(kStopping);
    standin::DeliverMessage(kFileGetType,
                            FileGetRequest("vexa-" + pod_id, {{"trace_id", pod_id},
                                                              {"path", "/data.bin"},
                                                              {"sha256", Sha256Text(content)}}));
    // Take stores a chunk before it blocks, so the chunk shows up here while its sender is still
    // held.
    Require(WaitUntil([&] { return Events("T_MSG_FILE_CONTENT").size() > chunks; }), "a chunk");

    // Pids 11 to 299 make 289 processes with three samples each, 867 in all, and nothing waits for
    // them to be handled.
    for (uint32_t pid = 11; pid < 300; ++pid) {
      busy->Exec({.pid = pid, .ppid = 10, .argv = {"true"}});
      busy->Connect({.pid = pid});
      busy->Open({.pid = pid, .path = "/data.bin"});
    }
  }

  std::vector<Event> Events(const std::string& type, const TextMembers& members = {}) {
    std::lock_guard hold(mutex_);
    std::vector<Event> found;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(found),
                 [&](const Event& event) { return event.type == type && event.Has(members); });
    return found;
  }

  TestHost host;
  const std::string service_addr = host.temp() / "service";
  std::optional<Neighbour> neighbour;
  std::optional<sandbox::SimulatedPod> busy;

 private:
  bool Take(const standin::Message& message) {
    for (Event& event : EventsIn(Parsed(message.payload), {message.type, message.obj_id})) {
      // Held for the push alone. Were it still held during the wait below, Events would block the
      // test that is to stop the module.
      std::lock_guard hold(mutex_);
      events_.push_back(std::move(event));
    }
    // A file chunk is not accepted until a new stop is logged, or is refused when the wait runs
    // out; other messages are accepted at once.
    return message.type != "T_MSG_FILE_CONTENT" ||
           WaitUntil([&] { return host.CountLogged(kStopping) > stops_before_upload_; });
  }

  void* library_ = nullptr;
  std::atomic<int> stops_before_upload_ = 0;
  std::mutex mutex_;
  std::vector<Event> events_;
};

TEST_F(UnloadTest, AModuleIsRemovedAtWorkItsSuccessorWorksAndTheLibraryLeavesNothingBehind) {
  // A sanitizer may start a thread of its own with the first of ours.
  std::thread([] {}).join();
  // Taken before the library is loaded, so whatever it leaves behind shows up as a difference.
  const size_t threads = ThreadCount(getpid());
  const size_t descriptors = DescriptorCount(getpid());
  const auto run_and_remove = [&](const std::string& name) {
    StartModule(name + "-neighbour");
    PutWorkInFlight(name + "-busy");
    const int pipeline_ends = host.CountLogged(kPipelineEnd);
    RemoveModule();

    // Ended here, without the loader's lock that dlclose holds.
    EXPECT_EQ(host.CountLogged(kPipelineEnd), pipeline_ends + 1);
    // events_ is never cleared, so these totals span all rounds so far. The upload below is told
    // apart by its trace id, which is new in each round.
    EXPECT_EQ(Events("T_MSG_OBJECT_STATUS", {{"status", "stop"}}).size(),
              Events("T_MSG_OBJECT_STATUS", {{"status", "start"}}).size());
    EXPECT_EQ(Events("T_MSG_FILE_CONTENT", {{"traceId", name + "-busy"}, {"is_end", "1"}}).size(),
              1);
    EXPECT_FALSE(standin::DeliverMessage(kFileGetType, "{}"));
    EXPECT_FALSE(busy->ConnectShim(service_addr, {}));
    // The neighbour went on after the module was removed, so missing execs are expected and only
    // repeats count.
    neighbour->ExpectNoExecReportedTwice();
    // Its traffic thread and the pods' connections belong to this process too, and would spoil the
    // counts that unload compares.
    neighbour.reset();
    busy.reset();
  };
  const auto unload = [&] {
    // Shows that the search can find the library, without which its absence afterwards would prove
    // nothing.
    EXPECT_TRUE(IsMapped("libbrenlo.so"));
    Unload();
    EXPECT_FALSE(IsMapped("libbrenlo.so"));
    // A thread is listed for a moment after it was joined.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount(getpid()) <= threads; }));
    EXPECT_EQ(DescriptorCount(getpid()), descriptors);
    // Either would call into what is gone, had the module left a callback with the host.
    standin::NotifyConfigChanged();
    EXPECT_THAT(standin::CollectReport().status, testing::IsEmpty());
  };

  Load();
  run_and_remove("first");
  // The second module starts in the same loaded library, with whatever state the first left in it;
  // the reloaded one gets a fresh copy.
  run_and_remove("second");
  unload();

  Load();
  run_and_remove("reloaded");
  unload();
}

// The parameter says whether the host calls RemoveModule first.
class ExitTest : public UnloadTest, public testing::WithParamInterface<bool> {
 protected:
  [[noreturn]] void WorkAndExit() {
    Load();
    StartModule("neighbour");
    PutWorkInFlight("busy");
    if (GetParam()) RemoveModule();
    // std::exit does not unwind the stack, so the fixture, its pods and their threads are still
    // there while static objects are destroyed. The status carries failures to the parent, which
    // does not see the child's own.
    std::exit(HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
  }
};

TEST_P(ExitTest, TheProcessEndsCleanlyWithTheLibraryLoaded) {
  // Runs in a child process, so that its exit can be observed without ending the test program.
  EXPECT_EXIT(WorkAndExit(), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

INSTANTIATE_TEST_SUITE_P(Module, ExitTest, testing::Bool(),
                         [](const auto& removed) { return removed.param ? "Removed" : "AtWork"; });

}  // namespace
