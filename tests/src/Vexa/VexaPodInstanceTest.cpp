#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

#include "sandbox/SimulatedPod.h"
#include "src/Vexa/CollectRules.h"
#include "src/Vexa/VexaPodInstance.h"
#include "src/common/CurrentConfig.h"
#include "tests/src/Vexa/Completions.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakeThreadPool.h"
#include "tests/support/TestHost.h"

namespace {

using sandbox::Channel;
using standin::ExceptionValue;
using testing::ElementsAre;
using testing::IsEmpty;
using vrn::VrnLogLevel;
using Delays = std::vector<uint64_t>;
using ReadyAnswer = IPodInstance::ReadyAnswer;
using State = VexaPodInstance::State;

const Delays kBackoff = {1000, 2000, 4000, 10000, 20000, 40000, 60000, 300000, 600000, 600000};

// Answers with its labels, or fails while it has an error.
struct FakeCRIClient final : ICRIClient {
  bool InspectLable(const std::string& /*id*/, TextMap* /*info*/, TextMap* /*labels*/) override {
    return false;
  }
  bool GetContainerdInfoByID(const std::string& /*id*/, ContainerRecord* /*record*/) override {
    return false;
  }
  bool InspectPodStatus(const std::string& pod_id, TextMap* info, TextMap* pod_labels,
                        TextMap* /*annotations*/) override {
    asked.push_back(pod_id);
    *info = error.value_or(TextMap());
    *pod_labels = labels;
    return !error;
  }
  void FailWith(const std::string& code) { error = TextMap{{"error_code", code}}; }

  TextMap labels = {{sandbox::kPodUidLabel, "uid-1"}};
  std::optional<TextMap> error;
  std::vector<std::string> asked;
};

// A real instance on real sockets, with a simulated pod at their other end. The test is its owner
// and its data sink, and runs its event loop, its pool and its clock.
class PodInstanceTest : public testing::Test,
                        public IPodInstance::ReadyDelegate,
                        public IPodInstance::Delegate {
 protected:
  PodInstanceTest() {
    sandbox::InstallProbeObject(host.app_dir());
    EXPECT_TRUE(instance->Init(this));
  }
  void TearDown() override { instance.reset(); }

  ReadyAnswer OnPodReady(IPodInstance* /*instance*/, const IPodInstance::PodInfo& info) override {
    reports.push_back(info);
    if (answer == ReadyAnswer::kKeep) instance->SetDelegate(this);
    if (on_ready) on_ready();
    return answer;
  }
  vrn::scoped_refptr<ICRIClient> GetCRIClient() override { return cri; }
  void OnPodClose(IPodInstance* /*instance*/) override { on_close(); }
  bool OnEBPFData(IPodInstance* /*instance*/,
                  const vrn::scoped_refptr<vrn::Package>& package) override {
    samples.emplace_back(package->Body(), package->BodySize());
    return !on_sample || on_sample();
  }

  [[nodiscard]] bool RunUntil(const std::function<bool()>& condition) {
    return loop.RunUntil([&] {
      if (condition()) return true;
      pool.RunAll();
      return false;
    });
  }
  [[nodiscard]] bool Reaches(State state) {
    return RunUntil([&] { return instance->state() == state; });
  }
  [[nodiscard]] bool GuestChannelsClose() {
    return RunUntil(
        [&] { return !pod.Connected(Channel::kControl) && !pod.Connected(Channel::kData); });
  }
  [[nodiscard]] bool AgentGets(const char* method, size_t count) {
    return RunUntil([&] { return pod.agent().Calls(method).size() == count; });
  }

  void Configure(ConfigMan::Texts texts = {}) {
    texts.emplace("stop_monitor", "0");
    instance->OnConfigChanged(MakeConfig(texts));
  }
  void StartUpTo(State state) {
    if (state > State::kReady) Configure();
    ASSERT_TRUE(pod.Announce());
    ASSERT_TRUE(Reaches(state));
  }

  // Waits until the timer is armed, moves the clock to it, and answers how far that was.
  uint64_t FireTimer() {
    EXPECT_TRUE(loop.RunUntil([&] { return loop.PendingDelays().size() == 1; }));
    const uint64_t delay = loop.PendingDelays().at(0);
    loop.Advance(delay);
    return delay;
  }
  Delays FireTimers(size_t count) {
    Delays delays;
    while (delays.size() < count) delays.push_back(FireTimer());
    return delays;
  }
  // The timer rounds that a suspension takes.
  Delays SleepOut() {
    Delays rounds;
    while (instance->state() == State::kSuspended) rounds.push_back(FireTimer());
    return rounds;
  }
  // Runs the query that is posted, and delivers its answer.
  void AnswerCriQuery() {
    EXPECT_EQ(pool.RunAll(), 1);
    loop.RunUntilIdle();
  }

  // Two requests that the agent has received and does not answer.
  void LeaveRequestsWaiting() {
    const size_t before = pod.agent().Calls(sandbox::kGetProcessesInfo).size();
    pod.agent().Misbehave(sandbox::kGetProcessesInfo, {.answers = 0, .times = 2});
    EXPECT_TRUE(instance->StartRequest(done->NewHashRequest()));
    EXPECT_TRUE(instance->StartRequest(done->NewHashRequest()));
    ASSERT_TRUE(AgentGets(sandbox::kGetProcessesInfo, before + 2));
  }
  void ExpectSamplesToFlow() {
    samples.clear();
    pod.Emit("sample");
    ASSERT_TRUE(RunUntil([&] { return !samples.empty(); }));
    EXPECT_THAT(samples, ElementsAre("sample"));
  }

  TestHost host;
  FakeClock clock;
  FakeEventEngine loop{clock};
  FakeThreadPool pool;
  sandbox::SimulatedPod pod{host.app_dir()};
  vrn::scoped_refptr<FakeCRIClient> cri = vrn::MakeRef<FakeCRIClient>();
  vrn::scoped_refptr<Completions> done = vrn::MakeRef<Completions>();
  std::unique_ptr<VexaPodInstance> instance =
      std::make_unique<VexaPodInstance>(vrn::ScopedFd(pod.ConnectShimDirectly()));

  ReadyAnswer answer = ReadyAnswer::kKeep;
  std::function<void()> on_ready;
  std::function<bool()> on_sample;
  std::function<void()> on_close = [this] { instance.reset(); };
  std::vector<IPodInstance::PodInfo> reports;
  std::vector<std::string> samples;
};

// Coming up.

TEST_F(PodInstanceTest, ComesUpFromTheShimsMessageAndLoadsProbesOnceConfigured) {
  cri->labels["sandbox.example.com/user-id"] = "user-7";
  StartUpTo(State::kReady);

  ASSERT_EQ(reports.size(), 1);
  EXPECT_THAT(reports[0],
              testing::FieldsAre("vexa-uid-1", "pod-1", "user-7", "", "5.10.134-13.x86_64",
                                 "Simulated Linux 1.0", 1'700'000'000, testing::IsTrue(), "", ""));
  EXPECT_THAT(cri->asked, ElementsAre("pod-1"));
  EXPECT_EQ(instance->GetId(), "vexa-uid-1");
  EXPECT_FALSE(instance->GetPodInfo().pod_service);
  EXPECT_THAT(loop.PendingDelays(), IsEmpty());

  Configure({{"vexa_proc_info", "0"}, {"vexa_file_event", "0"}});
  ASSERT_TRUE(Reaches(State::kRunning));
  ASSERT_TRUE(AgentGets(sandbox::kCloseProgFd, 3));
  EXPECT_THAT(pod.agent().Programs(), ElementsAre("kprobe/tcp_connect"));
  EXPECT_EQ(pod.agent().Calls(sandbox::kLoadAttachBpfFileWithPageNr).at(0).path,
            host.app_dir() + "/ebpf/vexa/vexa_ebpf_core.o");
  ExpectSamplesToFlow();
}

TEST_F(PodInstanceTest, AKernelWithAnObjectOfItsOwnGetsThePlainLoad) {
  sandbox::InstallProbeObject(host.app_dir(), "vexa_ebpf_5.10.134-13.o");
  StartUpTo(State::kRunning);
  EXPECT_EQ(pod.agent().Calls(sandbox::kLoadAttachBpfFile).at(0).path,
            host.app_dir() + "/ebpf/vexa/vexa_ebpf_5.10.134-13.o");
  EXPECT_EQ(pod.agent().Programs().size(), 4);
}

TEST_F(PodInstanceTest, WithoutAProbeObjectItStillServesRequests) {
  std::filesystem::remove_all(host.app_dir() + "/ebpf");
  pod.files().Write("", "/bin/sh", "abc");
  StartUpTo(State::kDisabled);

  EXPECT_TRUE(instance->StartRequest(done->NewHashRequest("/bin/sh")));
  ASSERT_TRUE(RunUntil([&] { return !done->results.empty(); }));
  ASSERT_THAT(done->results, ElementsAre(kRequestAnswered));
  EXPECT_EQ(done->ResponseAt<GetProcessInfoResponse>(0).md5, "900150983cd24fb0d6963f7d28e17f72");

  sandbox::InstallProbeObject(host.app_dir());
  Configure({{"vexa_file_event", "0"}});
  EXPECT_TRUE(Reaches(State::kRunning));
}

TEST_F(PodInstanceTest, TheShimsPathEndsAtAZeroByteAndASecondOneIsIgnored) {
  pod.Write(Channel::kShim,
            sandbox::InitMessage(pod.control_path() + '\0' + std::string(200, 'x')) +
                sandbox::InitMessage("/elsewhere"));
  ASSERT_TRUE(Reaches(State::kReady));
  EXPECT_TRUE(host.Logged(VrnLogLevel::kError, "ctrl sock has connected!addr:/elsewhere"));

  instance->Suspend(1);
  SleepOut();
  EXPECT_TRUE(Reaches(State::kReady));
}

TEST_F(PodInstanceTest, SamplesBeforeTheSinkAreDroppedAndReadingGoesOn) {
  StartUpTo(State::kQueryCri);
  pod.Emit("too early");
  loop.RunUntilIdle();
  ASSERT_TRUE(Reaches(State::kReady));
  ExpectSamplesToFlow();
}

// Retrying.

TEST_F(PodInstanceTest, BacksOffFromEachSocketThatIsNotThere) {
  pod.SetListening(Channel::kControl, false);
  pod.SetListening(Channel::kData, false);
  StartUpTo(State::kConnectCtrl);
  EXPECT_EQ(FireTimers(kBackoff.size()), kBackoff);
  EXPECT_EQ(ExceptionValue("kata_conn_ctrl_err"), kBackoff.size() + 1);
  EXPECT_FALSE(instance->StartRequest(done->NewHashRequest()));
  EXPECT_THAT(done->results, ElementsAre(kRequestNotConnected));

  pod.SetListening(Channel::kControl, true);
  FireTimer();
  ASSERT_TRUE(Reaches(State::kConnectData));
  EXPECT_THAT(FireTimers(3), ElementsAre(1000, 2000, 4000));
  EXPECT_EQ(ExceptionValue("kata_conn_data_err"), 4);
  EXPECT_FALSE(instance->EnableDataRead());

  pod.SetListening(Channel::kData, true);
  FireTimer();
  EXPECT_TRUE(Reaches(State::kReady));
}

TEST_F(PodInstanceTest, ASilentAgentGetsANewConnectionAfterTwentySeconds) {
  pod.agent().Misbehave(sandbox::kGetVexaPodInfo, {.answers = 0, .times = 1});
  StartUpTo(State::kAwaitAgentInfo);
  LeaveRequestsWaiting();

  EXPECT_EQ(FireTimer(), 20000);
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestNoReply));
  ASSERT_TRUE(Reaches(State::kReady));
  EXPECT_EQ(pod.Connections(Channel::kControl), 2);
}

TEST_F(PodInstanceTest, BacksOffFromALoadThatTheAgentRefuses) {
  pod.agent().Misbehave(sandbox::kLoadAttachBpfFileWithPageNr, {.ret_code = 22, .times = 10});
  StartUpTo(State::kLoadProbes);
  EXPECT_EQ(FireTimers(kBackoff.size()), kBackoff);
  ASSERT_TRUE(Reaches(State::kRunning));
  EXPECT_EQ(pod.Connections(Channel::kControl), 1);
}

// The container runtime.

TEST_F(PodInstanceTest, AsksAgainForAnUnknownPodUntilTheTimeIsUp) {
  SetCurrentConfig(MakeConfig({{"vexa_cri_retry_timeout", "200000"}}));
  cri->FailWith("5");
  StartUpTo(State::kQueryCri);

  Delays delays;
  for (AnswerCriQuery(); instance->state() == State::kQueryCri; AnswerCriQuery()) {
    delays.push_back(FireTimer());
  }
  EXPECT_THAT(delays, ElementsAre(1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 17000));
  EXPECT_EQ(ExceptionValue("kata_cri_err"), 10);
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].obj_id, "");
}

TEST_F(PodInstanceTest, OnlyNotFoundStartsRetriesAndOnlyAnotherCodeEndsThem) {
  const struct {
    const char* timeout;
    std::vector<std::string> codes;  // each but the last is retried
  } cases[] = {
      {"600000", {"14"}},
      {"600000", {"no number"}},
      {"600000", {"5", "", "5", "14"}},
      {"600000", {""}},
      {"0", {"5"}},
  };
  StartUpTo(State::kReady);
  for (const auto& test : cases) {
    SCOPED_TRACE(&test - cases);
    SetCurrentConfig(MakeConfig({{"vexa_cri_retry_timeout", test.timeout}}));
    instance->Suspend(1);
    SleepOut();
    ASSERT_TRUE(Reaches(State::kQueryCri));
    for (const std::string& code : test.codes) {
      ASSERT_EQ(instance->state(), State::kQueryCri);
      if (pool.QueueSize() == 0) FireTimer();
      cri->FailWith(code);
      AnswerCriQuery();
    }
    EXPECT_EQ(instance->state(), State::kReady);
    EXPECT_EQ(instance->GetId(), "vexa-uid-1") << "a failure keeps the earlier answer";
  }
}

TEST_F(PodInstanceTest, AQueryThatGetsLostIsMadeAgainAndALateAnswerIgnored) {
  pool.RefuseTasks(true);
  StartUpTo(State::kQueryCri);
  pool.RefuseTasks(false);
  EXPECT_EQ(FireTimer(), 21000);
  loop.RefuseTasks(true);
  AnswerCriQuery();
  loop.RefuseTasks(false);
  EXPECT_THAT(FireTimers(2), ElementsAre(22000, 24000));
  EXPECT_EQ(instance->GetPodInfo().pod_id, "");

  pool.RunOne();
  cri->labels[sandbox::kPodUidLabel] = "late";
  AnswerCriQuery();
  EXPECT_EQ(instance->state(), State::kReady);
  EXPECT_EQ(instance->GetId(), "vexa-uid-1");
  EXPECT_TRUE(host.Logged(VrnLogLevel::kError, "OnPodCRIInfo stat error, stat:6 expect:5"));
}

TEST_F(PodInstanceTest, TheFirstNamingRuleThatMatchesDecidesTheObjectId) {
  const CheckRule plain = {.check_key = "app", .key = "app", .sign_key = "app"};
  const CheckRule naming = {.is_objid = true, .check_key = "app", .key = "app", .sign_key = "name"};
  const CheckRule unsigned_naming = {.is_objid = true, .key = "app", .sign_key = "missing"};
  cri->labels.insert({{"app", "web"}, {"name", "shop"}});

  SetCollectRules({plain, naming, unsigned_naming});
  StartUpTo(State::kReady);
  EXPECT_EQ(reports.at(0).obj_id, "vexa-shop");
  EXPECT_EQ(reports.at(0).calculated_pod_uid, "vexa-uid-1");
  EXPECT_EQ(reports.at(0).rule_data, R"([{"check_key":"app","app":"web"},)"
                                     R"({"check_key":"app","name":"shop"},{"check_key":""}])");

  SetCollectRules({unsigned_naming, naming});
  instance->Suspend(1);
  SleepOut();
  ASSERT_TRUE(Reaches(State::kReady));
  EXPECT_EQ(instance->GetPodInfo().obj_id, "vexa-uid-1");
  EXPECT_EQ(instance->GetPodInfo().calculated_pod_uid, "");
}

TEST_F(PodInstanceTest, APodWithoutUidOrGuestFilesIsStillReported) {
  cri->labels.clear();
  std::filesystem::remove_all(pod.files().NodePath("", ""));
  StartUpTo(State::kReady);

  EXPECT_EQ(reports.at(0).obj_id, "");
  EXPECT_FALSE(reports.at(0).pod_service);
  EXPECT_EQ(ExceptionValue("kata_uuid_empty"), 1);
  EXPECT_EQ(ExceptionValue("kata_create_sevice_err"), 1);
}

// Running.

TEST_F(PodInstanceTest, PausingAndResumingLosesNoSample) {
  StartUpTo(State::kRunning);
  // Far more than the socket holds, so the guest is held back too.
  std::vector<std::string> sent;
  while (sent.size() < 2000) sent.push_back(std::to_string(sent.size()) + std::string(1000, '.'));
  const std::jthread guest([&] {
    for (const std::string& sample : sent) pod.Emit(sample);
  });

  constexpr size_t kBatch = 250;
  on_sample = [&] { return samples.size() % kBatch != 0; };
  for (size_t expected = kBatch; expected <= sent.size(); expected += kBatch) {
    ASSERT_TRUE(RunUntil([&] { return samples.size() >= expected; }));
    loop.RunUntilIdle();
    ASSERT_EQ(samples.size(), expected);
    EXPECT_TRUE(instance->EnableDataRead());
  }
  EXPECT_TRUE(samples == sent);
}

TEST_F(PodInstanceTest, LoadingTheProbesResumesAPausedChannel) {
  StartUpTo(State::kReady);
  on_sample = [] { return false; };
  ExpectSamplesToFlow();
  Configure();
  ExpectSamplesToFlow();
}

TEST_F(PodInstanceTest, OnlyAnotherSetOfProbesTakesNewChannels) {
  StartUpTo(State::kRunning);
  LeaveRequestsWaiting();
  Configure({{"vexa_lost_limit", "5"}});
  EXPECT_EQ(instance->state(), State::kRunning);

  Configure({{"stop_monitor", "1"}});
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestNoReply));
  ASSERT_TRUE(Reaches(State::kReady));
  EXPECT_THAT(pod.agent().Programs(), IsEmpty());
  EXPECT_EQ(pod.agent().Calls(sandbox::kShutdownVebpfChannel).at(0).cid, "session-1");

  Configure({{"vexa_proc_info", "0"}});
  ASSERT_TRUE(Reaches(State::kRunning));
  EXPECT_EQ(pod.Connections(Channel::kControl), 2);
  Configure();
  ASSERT_TRUE(Reaches(State::kRunning));
  EXPECT_EQ(pod.Connections(Channel::kControl), 3);
  EXPECT_EQ(pod.agent().Programs().size(), 4);
  EXPECT_EQ(reports.size(), 1);
}

// Losing the guest.

TEST_F(PodInstanceTest, ComesBackTenSecondsAfterEachKindOfLoss) {
  const std::pair<const char*, std::function<void()>> losses[] = {
      {"control closed", [&] { pod.Drop(Channel::kControl); }},
      {"data closed", [&] { pod.Drop(Channel::kData); }},
      {"control garbled", [&] { pod.Write(Channel::kControl, std::string(10, '\xff')); }},
      {"data garbled", [&] { pod.Write(Channel::kData, std::string(12, '\0')); }},
      {"both closed, found by a send",
       [&] {
         pod.Drop(Channel::kControl);
         pod.Drop(Channel::kData);
         instance->Suspend(10000);
       }},
  };
  StartUpTo(State::kRunning);
  for (const auto& [name, lose] : losses) {
    SCOPED_TRACE(name);
    done->results.clear();
    LeaveRequestsWaiting();
    lose();
    ASSERT_TRUE(Reaches(State::kSuspended));
    EXPECT_TRUE(GuestChannelsClose());
    EXPECT_FALSE(instance->StartRequest(done->NewHashRequest()));

    // A timer that fires exactly at the wake time is a moment early.
    EXPECT_THAT(SleepOut(), ElementsAre(10000, 200));
    ASSERT_TRUE(Reaches(State::kRunning));
    ExpectSamplesToFlow();
    EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestNoReply, kRequestNotConnected));
  }
  EXPECT_EQ(reports.size(), 1);
}

TEST_F(PodInstanceTest, OneFailedReplyResetsTheChannels) {
  StartUpTo(State::kRunning);
  LeaveRequestsWaiting();
  pod.agent().Misbehave(sandbox::kGetProcessFile, {.status = 5});
  instance->StartRequest(done->New<GetFileContentRequest>());

  ASSERT_TRUE(Reaches(State::kSuspended));
  EXPECT_THAT(done->results, ElementsAre(5, kRequestNoReply, kRequestNoReply));
  EXPECT_EQ(ExceptionValue("kata_ctrl_conn_err"), 1);
  SleepOut();
  EXPECT_TRUE(Reaches(State::kRunning));
}

TEST_F(PodInstanceTest, ARequestThatFindsTheAgentGoneIsCompletedOnce) {
  StartUpTo(State::kRunning);
  pod.Drop(Channel::kControl);
  EXPECT_TRUE(instance->StartRequest(done->NewHashRequest()));
  EXPECT_EQ(instance->state(), State::kSuspended);
  instance.reset();
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply));
}

TEST_F(PodInstanceTest, AnAgentThatGoesWhileProgramsAreClosedIsNotTakenForRunning) {
  pod.agent().Misbehave(sandbox::kLoadAttachBpfFileWithPageNr, {.held = true});
  StartUpTo(State::kReady);
  Configure({{"vexa_proc_info", "0"}});
  ASSERT_TRUE(AgentGets(sandbox::kLoadAttachBpfFileWithPageNr, 1));
  pod.SendHeldAnswers();
  pod.Drop(Channel::kControl);

  loop.RunUntilIdle();
  EXPECT_TRUE(host.Logged(VrnLogLevel::kDebug, "OnEBPFLoaded id:pod-1 res:1"));
  EXPECT_EQ(instance->state(), State::kSuspended);
}

TEST_F(PodInstanceTest, FromTheEleventhLossOnItStaysAwayForTenMinutes) {
  const std::function<void()> losses[] = {
      [&] { pod.Drop(Channel::kControl); },
      // An agent that goes takes both channels with it, and the goodbye on the control channel,
      // which fails, is no second loss.
      [&] {
        on_sample = [&] {
          pod.Drop(Channel::kControl);
          pod.Drop(Channel::kData);
          return true;
        };
        pod.Emit("the last");
      },
      [&] { pod.Drop(Channel::kData); },
  };
  StartUpTo(State::kRunning);
  for (int loss = 1; loss <= 12; ++loss) {
    losses[loss % 3]();
    ASSERT_TRUE(Reaches(State::kSuspended));
    on_sample = nullptr;
    Delays expected = loss <= 10 ? Delays{10000} : Delays(10, 60000);
    expected.push_back(200);
    EXPECT_EQ(SleepOut(), expected) << loss;
    ASSERT_TRUE(Reaches(State::kRunning));
  }
  EXPECT_EQ(ExceptionValue("kata_data_conn_close"), 1);
  EXPECT_EQ(ExceptionValue("kata_ctrl_conn_close"), 1);
}

TEST_F(PodInstanceTest, TheSinkMaySuspendFromInsideASample) {
  StartUpTo(State::kRunning);
  on_sample = [&] {
    instance->Suspend(90000);
    return true;
  };
  pod.Write(Channel::kData, sandbox::SamplePackage("first") + sandbox::SamplePackage("second"));
  ASSERT_TRUE(Reaches(State::kSuspended));
  EXPECT_THAT(samples, ElementsAre("first"));
  EXPECT_THAT(SleepOut(), ElementsAre(60000, 30000, 200));
  EXPECT_TRUE(Reaches(State::kRunning));
}

// The owner's answer, and the end.

TEST_F(PodInstanceTest, TheOwnerMayConfigureThePodInItsAnswer) {
  on_ready = [&] { Configure(); };
  StartUpTo(State::kQueryCri);
  ASSERT_TRUE(Reaches(State::kRunning));
  LeaveRequestsWaiting();
  EXPECT_EQ(pod.agent().Calls(sandbox::kLoadAttachBpfFileWithPageNr).size(), 1);
}

TEST_F(PodInstanceTest, ADisabledPodKeepsOnlyItsShim) {
  answer = ReadyAnswer::kDisable;
  StartUpTo(State::kDisabled);
  EXPECT_TRUE(GuestChannelsClose());
  EXPECT_THAT(loop.PendingDelays(), IsEmpty());
  EXPECT_FALSE(instance->StartRequest(done->NewHashRequest()));
  EXPECT_THAT(done->results, ElementsAre(kRequestNotConnected));

  ASSERT_TRUE(pod.Connected(Channel::kShim));
  pod.Stop();
  EXPECT_TRUE(RunUntil([&] { return !instance; }));
}

TEST_F(PodInstanceTest, ARemovedPodIsHandedBackToBeDestroyed) {
  answer = ReadyAnswer::kRemove;
  Configure();
  StartUpTo(State::kQueryCri);
  AnswerCriQuery();
  EXPECT_EQ(instance, nullptr);
  EXPECT_TRUE(GuestChannelsClose());
  EXPECT_TRUE(RunUntil([&] { return !pod.Connected(Channel::kShim); }));
}

TEST_F(PodInstanceTest, TheShimsEndEndsThePodAndItsRequests) {
  StartUpTo(State::kRunning);
  LeaveRequestsWaiting();
  pod.Stop();
  ASSERT_TRUE(RunUntil([&] { return !instance; }));
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestNoReply));
  EXPECT_TRUE(AgentGets(sandbox::kShutdownVebpfChannel, 1));
  EXPECT_TRUE(GuestChannelsClose());
}

TEST_F(PodInstanceTest, NothingBringsItBackAfterUninit) {
  StartUpTo(State::kQueryCri);
  // Saying goodbye on a channel that has gone reports a loss in the middle of Uninit.
  pod.Drop(Channel::kControl);
  instance->Uninit();
  Configure();
  instance->Suspend(1);
  AnswerCriQuery();
  EXPECT_THAT(loop.PendingDelays(), IsEmpty());
  EXPECT_THAT(reports, IsEmpty());
}

TEST_F(PodInstanceTest, ACompletionMayDestroyItInTheMiddleOfAReset) {
  StartUpTo(State::kRunning);
  LeaveRequestsWaiting();
  done->on_completion = [&] { instance.reset(); };
  pod.Drop(Channel::kData);
  ASSERT_TRUE(RunUntil([&] { return !instance; }));
  EXPECT_THAT(done->results, ElementsAre(kRequestNoReply, kRequestNoReply));
  EXPECT_THAT(loop.PendingDelays(), IsEmpty());
}

// The sanitizers judge this one: the notice unwinds on the loop while the destructor runs.
TEST_F(PodInstanceTest, AfterUninitInsideANoticeAnotherThreadMayDestroyIt) {
  std::jthread destroyer;
  on_ready = [&] {
    instance->Uninit();
    destroyer = std::jthread([doomed = std::move(instance)]() mutable { doomed.reset(); });
  };
  Configure();
  StartUpTo(State::kQueryCri);
  AnswerCriQuery();
  EXPECT_EQ(instance, nullptr);
  EXPECT_THAT(loop.PendingDelays(), IsEmpty());
}

}  // namespace
