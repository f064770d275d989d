// The registry with its supervisors and its heartbeat, over pod instances that the test plays.

#include <gmock/gmock.h>

#include <filesystem>
#include <list>
#include <map>

#include "sandbox/Samples.h"
#include "src/PodsManager.h"
#include "src/common/CurrentConfig.h"
#include "src/common/Json.h"
#include "src/data/DataProcComponents.h"
#include "src/data/PodProcInfoMan.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakePod.h"
#include "tests/support/FakeThreadPool.h"
#include "tests/support/ServerMessages.h"
#include "tests/support/TestHost.h"

namespace {

using Level = vrn::VrnLogLevel;
using PodInfo = IPodInstance::PodInfo;
using ReadyAnswer = IPodInstance::ReadyAnswer;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kHeartbeat[] = "T_MSG_PLUGIN_POD_HEART_QUORZELMONITOR";

// The test's side of one pod instance; it outlives the instance.
struct Link {
  // Calls the registry as the instance would, with whatever the link's info holds at that moment.
  ReadyAnswer ReportReady() { return owner->OnPodReady(instance, info); }
  // Until the registry has set a delegate, a close goes to the owner that was given at Init;
  // afterwards it goes to the delegate.
  void Close() { sink ? sink->OnPodClose(instance) : owner->OnPodClose(instance); }
  // Whether reading goes on.
  bool Deliver(const std::string& bytes) {
    const int head = sandbox::kPackageHeadSize;
    // Create takes the head and the size of the body; the copy then fills in the whole package,
    // head included. The bytes must be at least as long as a head, or the subtraction wraps
    // around.
    const auto package = vrn::PackageImpl::Create(bytes.substr(0, head), bytes.size() - head);
    bytes.copy(package->buffer(), bytes.size());
    return sink->OnEBPFData(instance, package);
  }

  PodInfo info;
  IPodInstance* instance = nullptr;  // null once it is destroyed
  IPodInstance::ReadyDelegate* owner = nullptr;
  IPodInstance::Delegate* sink = nullptr;
  int configurations = 0;
  int resumptions = 0;
  // The periods asked for, in milliseconds and in the order of the calls.
  std::vector<int64_t> suspensions;
};

// Owned by the registry, as a real instance would be, while everything that it is told is written
// to the link, where the test can still read it after the instance is gone.
class FakeInstance final : public IPodInstance {
 public:
  explicit FakeInstance(Link* link) : link_(link) { link_->instance = this; }
  // This is how a test sees that the registry has destroyed the instance.
  ~FakeInstance() override { link_->instance = nullptr; }

  bool Init(ReadyDelegate* owner) override { return (link_->owner = owner) != nullptr; }
  void Uninit() override {}
  const std::string& GetId() const override { return link_->info.obj_id; }
  PodInfo GetPodInfo() const override { return link_->info; }
  void SetDelegate(Delegate* sink) override { link_->sink = sink; }
  // Counts the call and reports success in one step.
  bool EnableDataRead() override { return ++link_->resumptions > 0; }
  void OnConfigChanged(const vrn::scoped_refptr<PodConfig>&) override { ++link_->configurations; }
  bool StartRequest(std::unique_ptr<RequestBase> request) override {
    // Answers within the call, so a test can read the result without running the loop.
    CompleteRequest(std::move(request), kRequestAnswered);
    return true;
  }
  void Suspend(int64_t milliseconds) override { link_->suspensions.push_back(milliseconds); }

 private:
  // Not owned; the link has to stay at its address for as long as the instance lives.
  Link* const link_;
};

std::string BasicInfo(uint32_t pid) {
  return sandbox::SamplePackage(sandbox::BasicInfoRecord({.pid = pid, .argv = {"true"}}));
}

// A sample padded to 5 MiB: three of them stay just within the bytes that a queue may hold.
std::string PaddedBasicInfo(uint32_t pid) {
  std::string record = sandbox::BasicInfoRecord({.pid = pid, .argv = {"true"}});
  // The record grows to 5,242,880 bytes, and the added zero bytes must not keep it from being
  // read.
  record.resize(5 << 20);
  return sandbox::SamplePackage(record);
}

class PodsManagerTest : public testing::Test {
 protected:
  // The configuration comes first because it names the socket that the registry listens on, and
  // the data components are there before a pod can deliver. Stepping by the caller means that
  // samples are worked on only when the test lets them.
  void SetUp() override {
    SetCurrentConfig(MakeConfig({{"vexa_service_addr", socket_path}}));
    host.SealRules("procchain", ReadFile(BRENLO_SOURCE_DIR "/rules/procchain.xml"));
    ASSERT_TRUE(InitDataProcComponents(Stepping::kByCaller));
    ASSERT_TRUE(registry->Start(nullptr, nullptr));
  }
  void TearDown() override {
    registry.reset();
    // The registry leaves tasks behind when it goes, and they have to run while the data
    // components still exist.
    Settle();
    ReleaseDataProcComponents();
  }

  // Loop and pool can each give the other new work, so they take turns. It ends when the pool
  // finds nothing to do after the loop has gone idle, which leaves both empty.
  void Settle() {
    do {
      loop.RunUntilIdle();
    } while (pool.RunAll() > 0);
  }

  Link& Connect(PodInfo info) {
    // A list does not move its elements as it grows, so the instances' pointers and the references
    // handed to the tests stay valid.
    Link& link = links.emplace_back(Link{std::move(info)});
    // All pods share this pod id, and InProcessTable looks the processes up under it.
    link.info.pod_id = "sandbox";
    link.info.pod_service = vrn::MakeRef<FakePodService>();
    registry->OnNewPodInstance(std::make_unique<FakeInstance>(&link));
    return link;
  }
  // Leaves the start task waiting in the pool, for the tests in which the order of the tasks
  // matters.
  Link& Ready(PodInfo info) {
    Link& link = Connect(std::move(info));
    EXPECT_EQ(link.ReportReady(), ReadyAnswer::kKeep);
    return link;
  }
  // Like Ready(), but also runs the start task, so the start message is out.
  Link& Running(PodInfo info) {
    Link& link = Ready(std::move(info));
    Settle();
    return link;
  }
  // Runs only the loop, so work that waits in the pool stays there.
  void Configure(const std::string& obj_id, const TextMembers& settings = {}) {
    standin::DeliverMessage(kClientConfType, ClientConfPush(obj_id, settings));
    loop.RunUntilIdle();
  }

  // "start ID" or "stop ID" for each status message.
  std::vector<std::string> Statuses() {
    std::vector<std::string> statuses;
    for (const standin::Message& message : host.Sent("T_MSG_OBJECT_STATUS")) {
      const auto body = Parsed(message.payload);
      statuses.push_back(GetJsonStringField(body, "status") + " " +
                         GetJsonStringField(body, "obj_id"));
    }
    return statuses;
  }
  // Empty when none goes out.
  std::string NextHeartbeat() {
    const size_t before = host.Sent(kHeartbeat).size();
    loop.Advance(60'000);
    Settle();
    const auto sent = host.Sent(kHeartbeat);
    // Exactly one new message counts as a heartbeat; two within the minute give an empty text as
    // well.
    return sent.size() == before + 1 ? sent.back().payload : "";
  }
  static bool InProcessTable(uint32_t pid) {
    return static_cast<bool>(PodProcInfoMan::GetInstance()->FindProcInfo("sandbox", pid));
  }

  FakeClock clock;
  TestHost host;
  const std::string socket_path = host.temp() / "service";
  std::list<Link> links;
  FakeEventEngine loop{clock};
  FakeThreadPool pool;
  // Declared last and so destroyed first, while the loop, the pool and the clock still exist.
  std::unique_ptr<PodsManager> registry =
      std::make_unique<PodsManager>(vrn::MakeRef<PodTaskOrder>());
};

TEST_F(PodsManagerTest, APodIsReportedFromStartToStop) {
  // The rule data is a text that happens to hold JSON, so it is sent as a quoted string and not as
  // a nested list.
  Link& pod = Running({.obj_id = "vexa-a", .user_id = "u-1", .rule_data = R"([{"k":"v"}])"});
  clock.AdvanceSeconds(5);
  pod.Close();
  Settle();

  const auto sent = host.Sent("T_MSG_OBJECT_STATUS");
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].priority, MsgPriority::kHigh);
  // The time is in seconds. A pod uid that is not known is sent as "N/A".
  EXPECT_EQ(sent[0].payload,
            R"({"obj_id":"vexa-a","status":"start","event_time":1700000000,"zem_uid":"u-1",)"
            R"("rule_data":"[{\"k\":\"v\"}]","calc_pod_uid":"N/A"})");
  EXPECT_THAT(sent[1].payload, testing::HasSubstr(R"("status":"stop","event_time":1700000005,)"));
  EXPECT_EQ(pod.instance, nullptr);
  EXPECT_EQ(NextHeartbeat(), "");
  EXPECT_TRUE(host.Logged(Level::kDebug, "PodsHeartBeat OnReport no pod"));
}

TEST_F(PodsManagerTest, TheHeartbeatListsEveryPodAndFillsOnlyItsOwnTimes) {
  // These values look like the marks that stand for the times. They must arrive unchanged, so the
  // times may not be filled in by replacing marks in the finished text.
  Running({.obj_id = "vexa-b",
           .user_id = "$$time$$",
           .kernel_version = "4.19.91",
           .os_release = "\"$$last_time$$\" $$str_time$$"});
  // Connected second but listed first, so the list goes by id.
  Running({.obj_id = "vexa-a", .kernel_version = "5.10.aarch64", .calculated_pod_uid = "vexa-uid"});

  EXPECT_EQ(NextHeartbeat(),
            R"({"pods":[{"obj_id":"vexa-a","data":{"zem_uid":"","curTime":"2023-11-14 22:14:20",)"
            R"("last_send_time":1700000000000,"os_version":"","sysinfo":"5.10.aarch64",)"
            R"("curTimestamp":1700000060000,"platform":"Linux_aarch64","ip":"",)"
            R"("architecture":"aarch64","calc_pod_uid":"vexa-uid"}},)"
            R"({"obj_id":"vexa-b","data":{"zem_uid":"$$time$$","curTime":"2023-11-14 22:14:20",)"
            R"("last_send_time":1700000000000,"os_version":"\"$$last_time$$\" $$str_time$$",)"
            R"("sysinfo":"4.19.91","curTimestamp":1700000060000,"platform":"Linux_x86_64","ip":"",)"
            R"("architecture":"x86_64","calc_pod_uid":"N/A"}}]})");
  EXPECT_EQ(host.Sent(kHeartbeat).back().priority, MsgPriority::kHigh);
  // A pool that refuses must not cost a heartbeat. The last send time is now that of the previous
  // one, 60 seconds after the start.
  pool.RefuseTasks(true);
  EXPECT_THAT(NextHeartbeat(), testing::HasSubstr(R"("last_send_time":1700000060000,)"));
}

TEST_F(PodsManagerTest, TheArchitectureIsTheKernelVersionsLastPartOnlyWhenItIsAKnownOne) {
  const struct {
    const char* kernel_version;
    const char* architecture;
  } pods[] = {
      {"4.19.91.x86", "x86"},
      {"5.10.134-16.al8.x86_64", "x86_64"},
      {"4.19.x86.", "x86_64"},
      {"x86", "x86_64"},
  };
  for (const auto& pod : pods) {
    Running({.obj_id = pod.kernel_version, .kernel_version = pod.kernel_version});
  }

  const auto report = Parsed(NextHeartbeat());
  std::map<std::string, std::string> platforms;
  for (const auto& item : report["pods"].GetArray()) {
    const auto& data = item["data"];
    platforms[GetJsonStringField(data, "sysinfo")] =
        GetJsonStringField(data, "architecture") + " " + GetJsonStringField(data, "platform");
  }
  // Stops here if a pod is absent, as the lookups below would add an empty entry for it.
  ASSERT_EQ(platforms.size(), std::size(pods));
  for (const auto& pod : pods) {
    EXPECT_EQ(platforms[pod.kernel_version],
              std::string(pod.architecture) + " Linux_" + pod.architecture)
        << pod.kernel_version;
  }
}

TEST_F(PodsManagerTest, APodEndsUnderTheIdThatItWasRegisteredWith) {
  Link& pod = Running({.obj_id = "vexa-old"});
  // From now on the instance gives another id, but the registry has to find and end the pod under
  // the old one.
  pod.info.obj_id = "vexa-new";
  Configure("vexa-old");
  // Held past the end of the pod, like a caller that still has work in hand.
  const auto context = registry->GetPodDataContext("vexa-old");
  ASSERT_TRUE(context);

  pod.Close();
  Settle();
  EXPECT_THAT(Statuses(), ElementsAre("start vexa-old", "stop vexa-old"));
  EXPECT_EQ(NextHeartbeat(), "");
  EXPECT_FALSE(registry->GetPodDataContext("vexa-old"));
  // The context itself lives on through this reference, but its configuration and service are
  // taken away, so a late user finds nothing to work with.
  EXPECT_FALSE(context->GetConfig());
  EXPECT_FALSE(context->GetPodService());
}

TEST_F(PodsManagerTest, OfTwoPodsWithOneIdTheNewerStaysInWhateverOrderThePoolRuns) {
  Link& older = Running({.obj_id = "vexa-a", .user_id = "older"});
  Configure("vexa-a");
  Link& newer = Ready({.obj_id = "vexa-a", .user_id = "newer"});
  // The older pod's context went with it, and the newer pod gets one only with its own
  // configuration.
  EXPECT_FALSE(registry->GetPodDataContext("vexa-a"));
  // Runs the tasks in the opposite order to their posting; the messages below still have to come
  // as start, stop, start.
  while (pool.RunOne(FakeThreadPool::End::kNewest)) {
  }

  EXPECT_EQ(older.instance, nullptr);
  EXPECT_THAT(Statuses(), ElementsAre("start vexa-a", "stop vexa-a", "start vexa-a"));
  EXPECT_THAT(NextHeartbeat(), testing::HasSubstr("newer"));

  Configure("vexa-a");
  // This one closes before it was ever ready, so it must not take the registered pod of the same
  // id with it.
  Connect({.obj_id = "vexa-a"}).Close();
  EXPECT_TRUE(registry->GetPodDataContext("vexa-a"));
  EXPECT_EQ(newer.configurations, 1);
}

TEST_F(PodsManagerTest, APodThatEndsBeforeItsStartTaskRunsLeavesNoTrace) {
  // Closed while its start task is still waiting, so neither a start nor a stop may be sent.
  Ready({.obj_id = "vexa-a"}).Close();
  while (pool.RunOne(FakeThreadPool::End::kNewest)) {
  }
  EXPECT_THAT(Statuses(), IsEmpty());
  EXPECT_EQ(NextHeartbeat(), "");
}

TEST_F(PodsManagerTest, StartAndStopGoOutAlsoWhenThePoolRefuses) {
  pool.RefuseTasks(true);
  Ready({.obj_id = "vexa-a"}).Close();
  EXPECT_THAT(Statuses(), ElementsAre("start vexa-a", "stop vexa-a"));
  // One refusal for the start and one for the stop; both messages went out without the pool.
  EXPECT_EQ(standin::ExceptionValue("kata_push_task_tp"), 2);
}

TEST_F(PodsManagerTest, StopEndsEveryPodAndRequestsFailFromThenOn) {
  // Static, so that the callback can write to it without a capture.
  static int result;
  const auto ask = [&](const std::string& obj_id) {
    registry->StartPodRequest(obj_id, std::make_unique<GetProcessInfoRequest>(
                                          [](int code, auto, auto) { result = code; }));
    return result;
  };
  Link& nameless = Connect({});
  // Without an id a pod cannot be registered, so it is disabled and not kept.
  EXPECT_EQ(nameless.ReportReady(), ReadyAnswer::kDisable);
  Link& pod = Running({.obj_id = "vexa-a"});
  // A pod that is already registered has no reason to report ready again, and it is told to go.
  EXPECT_EQ(pod.ReportReady(), ReadyAnswer::kRemove);
  EXPECT_EQ(ask("vexa-a"), 0);
  // An id that is not registered gives -19, and after the stop so does the id that was known
  // before.
  EXPECT_EQ(ask("vexa-b"), -19);

  registry->Stop();
  // The instance may still deliver between the stop and its destruction; the answer then is to
  // read no further.
  EXPECT_FALSE(pod.Deliver(BasicInfo(10)));
  Settle();
  EXPECT_EQ(nameless.instance, nullptr);
  EXPECT_EQ(pod.instance, nullptr);
  EXPECT_THAT(Statuses(), ElementsAre("start vexa-a", "stop vexa-a"));
  EXPECT_EQ(ask("vexa-a"), -19);
  EXPECT_FALSE(standin::DeliverMessage(kClientConfType, "{}"));
}

TEST_F(PodsManagerTest, AConfigurationReachesItsPodOnlyWhenItIsUsableAndNew) {
  Link& pod = Running({.obj_id = "vexa-a"});
  // Each body fails one check: it is no object, it has no client_conf, its type is another one, or
  // its id is no text and so matches no pod.
  const std::pair<const char*, const char*> unusable[] = {
      {"[]", "PodMsgHandler handler parse failed!"},
      {R"({"type":"T_MSG_PUSH_CLIENT_CONF","obj_id":"vexa-a","data":{}})",
       "PodsManager OnPodMessage parse config message failed!"},
      {R"({"type":"OTHER","obj_id":"vexa-a","data":{"client_conf":{}}})", "type:OTHER"},
      {R"({"type":"T_MSG_PUSH_CLIENT_CONF","obj_id":7,"data":{"client_conf":{}}})",
       "PodsManager OnClientConfig pod not found, id:"},
  };
  for (const auto& [body, line] : unusable) {
    standin::DeliverMessage(kClientConfType, body);
    Settle();
    EXPECT_EQ(host.CountLogged(line), 1) << line;
  }
  EXPECT_EQ(standin::ExceptionValue("kata_config_not_match"), 1);
  EXPECT_EQ(pod.configurations, 0);

  Configure("vexa-a");
  // The same configuration again does not reach the pod; only the changed one below brings the
  // count to 2.
  Configure("vexa-a");
  const auto context = registry->GetPodDataContext("vexa-a");
  Configure("vexa-a", {{"vexa_upload_break", "7"}});
  EXPECT_EQ(pod.configurations, 2);
  // The context was fetched before the change, so a holder sees the new values without fetching it
  // again.
  EXPECT_EQ(context->GetConfig()->GetInt(PodConfig::kUploadBreak), 7);

  SetCurrentConfig(MakeConfig({{"vexa_node_config", "1"}}));
  // With this switch on, a pod has a configuration as soon as it runs, without a push from the
  // server.
  EXPECT_EQ(Running({.obj_id = "vexa-b"}).configurations, 1);

  // The message has been accepted but its task has not run when the registry goes; the task must
  // notice that and only log it.
  standin::DeliverMessage(kClientConfType, ClientConfPush("vexa-a", {}));
  registry.reset();
  Settle();
  EXPECT_TRUE(host.Logged(Level::kError, "TaskClientConfig obj not found!"));
}

TEST_F(PodsManagerTest, AListenerThatShimsCannotReachIsReplacedWhileTheRegistryRuns) {
  // Takes the socket file away, lets the registry check itself and tells whether the file is back.
  const auto check_without_socket = [&] {
    std::filesystem::remove(socket_path);
    registry->CheckPodSafeService(true);
    Settle();
    return std::filesystem::is_socket(socket_path);
  };
  EXPECT_TRUE(check_without_socket());
  EXPECT_EQ(standin::ExceptionValue("kata_pod_service_lasterr"), ENOENT);
  registry->Stop();
  // After a stop nobody listens any more, so the check must not bring the socket back.
  EXPECT_FALSE(check_without_socket());
}

TEST_F(PodsManagerTest, PackagesThatAreOfNoUseAreDroppedAndReadingGoesOn) {
  Link& pod = Running({.obj_id = "vexa-a"});
  // Comes before the pod has a configuration, so it is dropped, but reading continues.
  EXPECT_TRUE(pod.Deliver(BasicInfo(10)));
  Configure("vexa-a");
  // Only the first four bytes differ from a valid package.
  EXPECT_TRUE(pod.Deliver("XXXX" + BasicInfo(11).substr(4)));
  EXPECT_TRUE(
      pod.Deliver(sandbox::Package(2, sandbox::BasicInfoRecord({.pid = 12, .argv = {"x"}}))));
  EXPECT_TRUE(pod.Deliver(sandbox::Package(1, std::string(15, '\xFF'))));
  EXPECT_TRUE(pod.Deliver(sandbox::SamplePackage("")));
  EXPECT_TRUE(pod.Deliver(BasicInfo(13)));
  Settle();

  for (const uint32_t pid : {10, 11, 12}) EXPECT_FALSE(InProcessTable(pid)) << pid;
  // The usable package comes last, which shows that none of the others upset the handling.
  EXPECT_TRUE(InProcessTable(13));
  EXPECT_EQ(host.CountLogged(Level::kError, "PodMan OnEBPFData data format error! magic:"), 2);
}

TEST_F(PodsManagerTest, AFullQueuePausesReadingAndLosesNoSample) {
  Link& pod = Running({.obj_id = "vexa-a"});
  Configure("vexa-a");
  // 1,023 samples go in without a pause. The next one fills the queue and is kept, but asks the
  // instance to stop reading.
  for (uint32_t pid = 1; pid < 1024; ++pid) ASSERT_TRUE(pod.Deliver(BasicInfo(pid)));
  EXPECT_FALSE(pod.Deliver(BasicInfo(1024)));
  EXPECT_EQ(standin::ExceptionValue("kata_data_queue_full"), 1);
  // Each of these comes after a resumption that the instance made on its own.
  EXPECT_FALSE(pod.Deliver(BasicInfo(1025)));
  EXPECT_FALSE(pod.Deliver(BasicInfo(1026)));

  Settle();
  // Three deliveries asked for a pause, and one resumption answers them all.
  EXPECT_EQ(pod.resumptions, 1);
  for (const uint32_t pid : {1024, 1025, 1026}) EXPECT_TRUE(InProcessTable(pid)) << pid;
}

TEST_F(PodsManagerTest, PaddedSamplesPauseReadingLongBeforeTheQueueIsFull) {
  Link& pod = Running({.obj_id = "vexa-a"});
  Configure("vexa-a");
  const auto deliver_padded = [&](uint32_t pid) { return pod.Deliver(PaddedBasicInfo(pid)); };
  for (const uint32_t pid : {1, 2, 3}) ASSERT_TRUE(deliver_padded(pid));
  // Three samples make 15 MiB and the fourth 20, so the bytes stop the reading at only four
  // entries. The fourth is still kept.
  EXPECT_FALSE(deliver_padded(4));

  Settle();
  EXPECT_EQ(pod.resumptions, 1);
  EXPECT_TRUE(InProcessTable(4));
  EXPECT_TRUE(deliver_padded(5));
}

TEST_F(PodsManagerTest, ASampleThatTheFullQueueRefusesWaitsForRoomWithoutTryingAgainAtOnce) {
  Link& pod = Running({.obj_id = "vexa-a"});
  Configure("vexa-a");
  for (const uint32_t pid : {1, 2, 3}) ASSERT_TRUE(pod.Deliver(PaddedBasicInfo(pid)));
  // With the three padded ones these make 1,023 entries, so the next sample fills the queue by
  // number while it is already heavy in bytes.
  for (uint32_t pid = 4; pid < 1024; ++pid) ASSERT_TRUE(pod.Deliver(BasicInfo(pid)));
  EXPECT_FALSE(pod.Deliver(BasicInfo(1024)));
  // After a resumption that the instance made on its own, one that would also be over the bytes.
  EXPECT_FALSE(pod.Deliver(PaddedBasicInfo(1025)));
  EXPECT_EQ(host.CountLogged(Level::kError, "PodMan ProcessSample push failed!"), 1);
  // A resumption now would be refused again, and so on, without end.
  ASSERT_FALSE(host.Logged(Level::kDebug, "PodMan OnQueueReady id:vexa-a"));

  Settle();
  EXPECT_EQ(pod.resumptions, 1);
  // Still one line, so the waiting sample went in at the second try and was not refused again.
  EXPECT_EQ(host.CountLogged(Level::kError, "PodMan ProcessSample push failed!"), 1);
  for (const uint32_t pid : {1024, 1025}) EXPECT_TRUE(InProcessTable(pid)) << pid;
}

TEST_F(PodsManagerTest, TooManyLostSamplesWithinThirtySecondsSuspendThePod) {
  Link& pod = Running({.obj_id = "vexa-a"});
  // With a limit of 0 a single loss is too much, and a negative period gives way to 600 seconds.
  Configure("vexa-a", {{"vexa_lost_limit", "0"}, {"vexa_suspend_period", "-1"}});
  // The first report only opens the window and does not suspend the pod by itself.
  EXPECT_TRUE(pod.Deliver(sandbox::LostPackage(1000)));
  clock.Advance(30'000);
  // At exactly 30,000 ms the window is still open. The report of 0 after it suspends again,
  // because the earlier losses in the window still count.
  EXPECT_FALSE(pod.Deliver(sandbox::LostPackage(1)));
  EXPECT_FALSE(pod.Deliver(sandbox::LostPackage(0)));
  clock.Advance(1);
  // One millisecond later a new window begins, so even 1,000 losses are let through.
  EXPECT_TRUE(pod.Deliver(sandbox::LostPackage(1000)));

  Configure("vexa-a", {{"vexa_lost_limit", "2000"}, {"vexa_suspend_period", "2147483647"}});
  // In 32 bits this count would be 0 and stay below the limit, so the losses have to be added in
  // 64 bits.
  EXPECT_FALSE(pod.Deliver(sandbox::LostPackage(1ull << 32)));
  EXPECT_FALSE(pod.Deliver(sandbox::LostPackage(UINT64_MAX)));
  // The period is given in seconds; the largest 32-bit one times 1,000 only fits in 64 bits.
  EXPECT_THAT(pod.suspensions, ElementsAre(600'000, 600'000, 2'147'483'647'000, 2'147'483'647'000));
  EXPECT_EQ(standin::ExceptionValue("kata_suspend"), 4);
}

}  // namespace
