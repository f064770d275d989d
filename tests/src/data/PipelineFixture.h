#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/Probes.h"
#include "src/common/ICRIClient.h"
#include "src/data/DataConsumer.h"
#include "src/data/PodDataContext.h"
#include "src/data/PodProcInfoMan.h"
#include "src/data/Stepping.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakePod.h"
#include "tests/support/FakeThreadPool.h"
#include "tests/support/TestHost.h"

using Level = vrn::VrnLogLevel;

// 2023-11-14 21:56:40, so a sample's default times read 21:58:20.
inline constexpr uint64_t kBootTime = FakeClock::kStartSeconds - 1000;
inline constexpr int64_t kDefaultStart = kBootTime + 100;
// The one container that the runtime knows, and one that it does not.
inline const std::string kWeb = sandbox::ContainerId("web");
inline const std::string kUnknownContainer = sandbox::ContainerId("unknown");

// What the guests' /etc/passwd and /etc/group hold, unless a test says otherwise.
inline constexpr char kGuestPasswd[] =
    "root:x:0:0::/root:/bin/sh\nalice:x:1000:100::/:\nbin:x:2:2::/:\n";
inline constexpr char kGuestGroup[] = "wheel:x:0:\nusers:x:100:alice\ndaemon:x:3:\n";

inline constexpr char kProcType[] = "T_MSG_PROC";
inline constexpr char kNetType[] = "T_MSG_NETSTAT";
inline constexpr char kFileType[] = "T_MSG_FILE_EVENT";

// A container runtime that knows kWeb and every id that begins with "known".
class FakeCri final : public ICRIClient {
 public:
  bool GetContainerdInfoByID(const std::string& container_id, ContainerRecord* record) override;
  bool InspectLable(const std::string&, TextMap*, TextMap*) override { return false; }
  bool InspectPodStatus(const std::string&, TextMap*, TextMap*, TextMap*) override { return false; }

  std::atomic<int> queries = 0;
};

// A guest whose probes feed a real DataConsumer, on the calling thread. It is also that consumer's
// file cache.
class TestPod final : public sandbox::Probes, public IFileEventSink {
 public:
  TestPod(const PodIdInfo& info, const ConfigMan::Texts& settings);

  // Gives the process its files in the guest's /proc.
  void AddToProc(uint32_t pid, uint32_t ppid, const std::string& name,
                 const std::string& container_id = "");
  // None when the table has no such record.
  ProcRef Find(uint32_t pid) const;

  bool AddFileEvent(const std::string& path, ProcRef proc, int32_t container_init_pid,
                    uint64_t receive_time, int32_t pid) override;

  const vrn::scoped_refptr<FakePodService> files = vrn::MakeRef<FakePodService>();
  const vrn::scoped_refptr<PodDataContext> context;
  std::unique_ptr<DataConsumer> consumer;
  // The calls of AddFileEvent, each as "path proc:N init:N time:N pid:N".
  std::vector<std::string> inspected;
};

// One event as it was sent.
struct SentItem {
  const std::string& operator[](const std::string& name) const { return members.at(name); }

  std::string obj_id;
  std::map<std::string, std::string> members;
  // A line "name=value" for each member, in order. A number is marked with "#".
  std::string listing;
  // The bytes of the item as it was written.
  size_t size = 0;
};

// The real pipeline with the real filter. No thread runs: time passes in Run.
class PipelineFixture : public testing::Test {
 protected:
  // No rule matches, and nothing is learned.
  static constexpr char kNoRules[] = "<PROCCHAIN/>";

  ~PipelineFixture() override;

  // Sending is on and the filter's level 0, unless the settings say otherwise.
  void Start(const ConfigMan::Texts& settings = {}, std::string_view rules = kNoRules,
             Stepping stepping = Stepping::kByCaller);
  // Tells the sender of new settings, on top of those of Start.
  void Reconfigure(const ConfigMan::Texts& settings);
  // Its object id is "obj-" and the pod id.
  TestPod& AddPod(const std::string& pod_id = "pod", const ConfigMan::Texts& settings = {});

  // Does the work of both threads, the event loop, the pool and the guests' agents, ten times for
  // each second.
  void Run(int seconds);
  void AnswerGuestRequests();

  std::vector<SentItem> SentItems(std::string_view type) const;
  // The one item of that type and pid.
  SentItem SentItemOf(std::string_view type, uint32_t pid) const;
  static PodProcInfoMan& table() { return *PodProcInfoMan::GetInstance(); }
  // The status lines of all monitor points. Collecting them resets the metrics.
  static std::string Status();

  FakeClock clock_;
  TestHost host_;
  FakeEventEngine engine_{clock_};
  FakeThreadPool pool_;
  FakePodRouter router_;
  const vrn::scoped_refptr<FakeCri> cri_ = vrn::MakeRef<FakeCri>();
  bool guests_answer_ = true;
  std::string guest_passwd_ = kGuestPasswd;
  std::string guest_group_ = kGuestGroup;

 private:
  ConfigMan::Texts settings_ = {{"vexa_safe", "1"}, {"stop_monitor", "0"}, {"proc_filter", "0"}};
  std::vector<std::unique_ptr<TestPod>> pods_;
};

// A package that is no longer than its body, so that a read past the end is caught.
vrn::scoped_refptr<vrn::Package> MakePackage(std::string_view body);
