/*
 * Plays a scenario on a whole node with two pods, a subject that gets the fuzzed data and a
 * neighbour that does ordinary things, and requires that the neighbour's events stay the same.
 * Play calls Observe, which runs the node through RunNode and sorts what was sent into events by
 * pod. Inside, bytes go from a RawPeer through a Link into the pipeline, whose senders run only
 * when Step advances the fake clock and gives them a turn. The neighbour's events under the
 * default scenario are worked out once per process, and each later scenario is compared with them.
 */
#include "tests/fuzz/FuzzNode.h"

#include <algorithm>
#include <optional>

#include "sandbox/Probes.h"
#include "src/PodsManager.h"
#include "src/Vexa/PodInfoCRIRequest.h"
#include "src/Vexa/VexaDataConnection.h"
#include "src/common/ContainerRoot.h"
#include "src/common/CurrentConfig.h"
#include "src/common/Json.h"
#include "src/common/JsonWriter.h"
#include "src/data/ContainerInfoManager.h"
#include "src/data/DataProcComponents.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcFileEvent.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/src/Vexa/RawPeer.h"
#include "tests/support/FakeEventEngine.h"
#include "tests/support/FakeThreadPool.h"
#include "tests/support/ServerMessages.h"

namespace {

using namespace std::string_literals;
using Events = std::multimap<std::string, std::string>;

constexpr uint64_t kBootTime = FakeClock::kStartSeconds - 1000;
// With kStepsToDrain steps, one run covers 21 * 3001 = 63021 ms on the fake clock.
constexpr uint64_t kStepMs = 3001;
// Long enough for every wait of the pipeline, and for a heartbeat.
constexpr int kStepsToDrain = 21;

// The members that a busy neighbour does change.
constexpr std::string_view kNodeWideMembers[] = {
    // A counter of the whole node is in these.
    "seq", "cmd_chain_index", "time",
    // A backlog delays an event, and by then more may be known of its service process.
    "report_time", "delta_t2", "srv_comm"};

// The queues and rates are the node's, so a pod that fills them does cost its neighbour events.
const ConfigMan::Texts kSettings = {{"vexa_safe", "1"},
                                    {"stop_monitor", "0"},
                                    {"vexa_node_config", "1"},
                                    {"vexa_proc_chain", "1"},
                                    {"vexa_max_queue_size", "100000000"},
                                    {"vexa_msg_rate_count", "100000"},
                                    {"vexa_msg_rate_bytes", "100000000"}};

class Runtime final : public ICRIClient {
 public:
  explicit Runtime(const ContainerRecord& subject) : subject_(subject) {}

  // The neighbour's record is fixed, and only the subject's comes from the scenario. The id is set
  // last, over whatever the subject's record brought along. Other ids are not found.
  bool GetContainerdInfoByID(const std::string& id, ContainerRecord* record) override {
    if (id == sandbox::ContainerId(Scenario::kNeighbourId)) {
      *record = {.container_name = "db", .image_name = "store:2"};
    } else if (id == sandbox::ContainerId(Scenario::kSubjectId)) {
      *record = subject_;
    } else {
      return false;
    }
    record->container_id = id;
    return true;
  }
  bool InspectLable(const std::string&, TextMap*, TextMap*) override { return false; }
  bool InspectPodStatus(const std::string&, TextMap*, TextMap*, TextMap*) override { return false; }

 private:
  const ContainerRecord subject_;
};

class IdleListener final : public IPodSafeService {
 public:
  bool Start() override { return true; }
  void Stop() override {}
  void SetDelegate(Delegate* /*delegate*/) override {}
  bool CheckStatus(int* /*error*/) override { return true; }
};

// A pod that is ready at once, with a real data connection and an agent that answers at once.
class Link final : public IPodInstance, private VexaDataConnection::Delegate {
 public:
  // Keeps a reference to the guest, which must outlive the link. The data connection gets one end
  // of a pair, and the probes keep the other for sending bursts.
  Link(const std::string& id, const Guest& guest, RawPeer* probes)
      : guest_(guest),
        info_{.obj_id = id,
              .pod_id = "pod-" + id,
              .kernel_version = guest.kernel_version,
              .os_release = GetOSRelease(*guest.files),
              .boot_time = kBootTime,
              .pod_service = guest.files} {
    data_.Attach(probes->Pair(), vrn::Connection::Kind::kSocket);
  }

  // Needs the owner that Init stores, so it comes after the registry has been given the instance.
  void ReportReady() { owner_->OnPodReady(this, info_); }

  bool Init(ReadyDelegate* owner) override { return (owner_ = owner) != nullptr; }
  void Uninit() override { data_.Close(); }
  const std::string& GetId() const override { return info_.obj_id; }
  PodInfo GetPodInfo() const override { return info_; }
  void SetDelegate(IPodInstance::Delegate* sink) override { sink_ = sink; }
  bool EnableDataRead() override { return data_.EnableRead(true); }
  void OnConfigChanged(const vrn::scoped_refptr<PodConfig>&) override { EnableDataRead(); }
  void Suspend(int64_t /*milliseconds*/) override { data_.Close(); }

  bool StartRequest(std::unique_ptr<RequestBase> request) override {
    std::unique_ptr<ResponseBase> response = Answer(*request);
    CompleteRequest(std::move(request), kRequestAnswered, std::move(response));
    return true;
  }

 private:
  // Whatever is not a request for process information is taken to be a request for a file, so a
  // new request type needs a branch of its own before the cast. A path other than /etc/passwd gets
  // the group file.
  std::unique_ptr<ResponseBase> Answer(const RequestBase& request) const {
    if (request.type == RequestBase::Type::kGetProcessInfo) {
      auto hashes = std::make_unique<GetProcessInfoResponse>(0);
      hashes->md5 = hashes->sha256 = guest_.hash;
      return hashes;
    }
    auto content = std::make_unique<GetFileContentResponse>(0);
    const bool passwd = static_cast<const GetFileContentRequest&>(request).path == "/etc/passwd";
    content->data = passwd ? guest_.passwd : guest_.group;
    return content;
  }

  bool OnDataPackage(const vrn::scoped_refptr<vrn::Package>& package) override {
    return sink_->OnEBPFData(this, package);
  }
  void OnDataConnError(int /*error*/) override { data_.Close(); }
  void OnDataConnClose() override { data_.Close(); }

  const Guest& guest_;
  const PodInfo info_;
  ReadyDelegate* owner_ = nullptr;
  IPodInstance::Delegate* sink_ = nullptr;
  VexaDataConnection data_{this};
};

// Stands where the module object does.
class Node final : private IPodRouter {
 public:
  explicit Node(const ContainerRecord& container) {
    const auto config = vrn::MakeRef<PodConfig>();
    config->Update(kSettings);
    SetCurrentConfig(config);
    InstallPodRouter(this);
    Require(InitDataProcComponents(Stepping::kByCaller), "the pipeline starts");
    registry_.Start(std::make_unique<IdleListener>(), nullptr);
    CContainerInfoManager::GetInstance()->SetCRIClient(vrn::MakeRef<Runtime>(container));
  }

  // Settles after the registry stops, so that work still queued is done while the router and the
  // pipeline are there.
  ~Node() {
    registry_.Stop();
    Settle();
    WithdrawPodRouter();
    ReleaseDataProcComponents();
  }

  // Answers the guest's end of the data channel.
  RawPeer AddPod(const std::string& id, const Guest& guest) {
    RawPeer probes;
    auto instance = std::make_unique<Link>(id, guest, &probes);
    Link* link = instance.get();
    registry_.OnNewPodInstance(std::move(instance));
    link->ReportReady();
    Settle();
    return probes;
  }

  // Bytes sent before the step are taken in first, at the old time. Then the clock moves on and
  // each sender gets one turn. What that sets off in the loop or the pool waits for the next
  // Settle.
  void Step() {
    Settle();
    loop_.Advance(kStepMs);
    PodDataSender::GetInstance()->RunOnce();
    PodProcFileEvent::GetInstance()->RunOnce();
  }

 private:
  // A task in the pool may give the loop more to do, so the two take turns until the loop is idle
  // and the pool had nothing to run.
  void Settle() {
    do {
      loop_.RunUntilIdle();
    } while (pool_.RunAll() > 0);
  }

  void StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request) override {
    registry_.StartPodRequest(obj_id, std::move(request));
  }
  vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string& obj_id) override {
    return registry_.GetPodDataContext(obj_id);
  }

  // The order matters: the loop refers to the clock, and the registry, declared last, is destroyed
  // first, while the others still exist.
  FakeClock clock_;
  FakeEventEngine loop_{clock_};
  FakeThreadPool pool_;
  PodsManager registry_{vrn::MakeRef<PodTaskOrder>()};
};

void RunNode(const Scenario& scenario) {
  // Declared before the node, as its link refers to it until the node is gone.
  const Guest neighbour(Scenario::kNeighbourId);
  Node node(scenario.container);
  RawPeer subject_probes = node.AddPod(Scenario::kSubjectId, scenario.subject);
  RawPeer neighbour_probes = node.AddPod(Scenario::kNeighbourId, neighbour);

  for (size_t step = 0; step < kStepsToDrain; ++step) {
    if (step < scenario.subject.bursts.size()) subject_probes.Send(scenario.subject.bursts[step]);
    if (step < neighbour.bursts.size()) neighbour_probes.Send(neighbour.bursts[step]);
    node.Step();
    // The push comes after the first step, so the first bursts are sent under kSettings and later
    // ones after the push.
    if (step == 0 && !scenario.push.empty()) {
      standin::DeliverMessage(kClientConfType, scenario.push);
    }
  }
  standin::CollectReport();
}

// A line "name=value" for each member that is the pod's own business.
std::string Listing(const rapidjson::Value& event) {
  std::string listing;
  for (const auto& member : event.GetObject()) {
    const std::string_view name = JsonText(member.name);
    if (std::count(std::begin(kNodeWideMembers), std::end(kNodeWideMembers), name) > 0) continue;
    std::string text;
    // A string goes in as its bare text, other values as JSON. So {"pid": 10, "seq": 3} gives the
    // one line pid=10, as seq is node-wide.
    if (member.value.IsString()) {
      text = JsonText(member.value);
    } else {
      JsonValueToString(member.value, &text);
    }
    listing.append(name).append("=").append(text).append("\n");
  }
  return listing;
}

struct Outcome {
  Events subject;
  Events neighbour;
};

Outcome Observe(const Scenario& scenario) {
  RunNode(scenario);
  Outcome outcome;
  std::map<std::string, std::string> statuses;
  // RunNode has torn the node down by now, so messages sent while it stopped are included. Taking
  // them leaves none behind for the next run.
  for (const standin::Message& message : fuzz_host::TakeSent()) {
    const rapidjson::Document body = RequireJson(message.payload);
    if (message.type == "T_MSG_OBJECT_STATUS") {
      // Joined in order of arrival, so a pod that starts twice reads "startstartstop" and fails
      // the check below.
      statuses[GetJsonStringField(body, "obj_id")] += GetJsonStringField(body, "status");
    }
    if (message.obj_id.empty()) continue;

    const bool is_subject = message.obj_id == Scenario::kSubjectId;
    // An id that is not the subject's counts as the neighbour's, so a stray one shows up as a
    // difference in RequireSame.
    Events& events = is_subject ? outcome.subject : outcome.neighbour;
    if (!body.IsArray()) {
      events.emplace(message.type, Listing(body));
      continue;
    }
    // One entry for each element, so it makes no difference how events are grouped into messages.
    // A multimap keeps entries of one type in the order they were added, and that order is
    // compared too.
    for (const auto& event : body.GetArray()) events.emplace(message.type, Listing(event));
  }
  Require(statuses == decltype(statuses){{Scenario::kSubjectId, "startstop"},
                                         {Scenario::kNeighbourId, "startstop"}},
          "each pod starts and stops once");
  return outcome;
}

Events UndisturbedNeighbour() {
  Events events = Observe({}).neighbour;
  // Without this check, a neighbour that causes no events at all would make the comparison in Play
  // mean nothing.
  for (const char* type : {"T_MSG_PROC", "T_MSG_NETSTAT", "T_MSG_FILE_EVENT", "T_MSG_BIN_INFO",
                           "T_MSG_FILE_INFO", "T_MSG_WEB_FILE_INFO"}) {
    Require(events.contains(type), "an ordinary guest causes every kind of event", type);
  }
  return events;
}

void RequireSame(const Events& expected, const Events& actual) {
  // Both ends are given, so lists of unequal length are compared within bounds. If one stops
  // early, the evidence for that side is empty.
  const auto [missing, found] =
      std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  if (missing == expected.end() && found == actual.end()) return;
  Require(false, "one pod never changes another's events",
          "expected:\n" + (missing == expected.end() ? "" : missing->second) + "found:\n" +
              (found == actual.end() ? "" : found->second));
}

void AddOrdinaryFiles(const std::string& name, FakePodService* files) {
  const std::string container = sandbox::ContainerId(name);
  const std::string service = "/proc/" + std::to_string(Guest::kServicePid);
  // The s suffix keeps the zero bytes that part the arguments; a plain literal would end at the
  // first.
  files->SetFile(service + "/cmdline", {name + "\0-d\0"s});
  files->SetFile(service + "/comm", {name + "\n"});
  files->SetFile(service + "/stat", {"7 (" + name + ") S 1"});
  files->SetFile(service + "/cgroup", {"5:devices:/pod/" + container + "\n"});
  files->SetLink(service + "/exe", "/sbin/" + name);

  const auto add = [&](std::string_view path, const std::string& content) {
    files->SetFile(BuildContainerHostPath(path, container, nullptr), {content, 1, 1});
  };
  add("/usr/bin/curl", "\177ELF\2\1\1\0\0\0\0\0\0\0\0\0\2\0"s + std::string(100, '\0'));
  add("/srv/run.sh", "#!/bin/sh\necho " + name + "\n");
  add("/srv/index.php", "<?php eval($_POST['" + name + "']); ?>\n");
}

std::vector<std::string> OrdinaryBursts(const std::string& name) {
  constexpr uint32_t kShell = 10;
  constexpr uint32_t kWriteAndCreate = 0101;
  std::vector<std::string> bursts(1);
  // The callback looks up the last burst at each call, so the emplace_back below sends all later
  // records to the second burst.
  sandbox::Probes probes(
      [&](const std::string& record) { bursts.back() += sandbox::SamplePackage(record); });
  const std::string container = sandbox::ContainerId(name);

  probes.Connect({.pid = Guest::kServicePid});
  probes.Exec({.pid = kShell,
               .ppid = Guest::kServicePid,
               .argv = {"/bin/sh", "/srv/run.sh", name},
               .container_id = container});
  bursts.emplace_back();
  probes.Fork({.pid = Guest::kExecPid, .ppid = kShell, .comm = "sh"});
  probes.Exec({.pid = Guest::kExecPid,
               .ppid = kShell,
               .argv = {"curl", name},
               .container_id = container,
               .uid = 1000});
  probes.Connect({.pid = Guest::kExecPid});
  probes.Open({.pid = Guest::kExecPid, .path = "/srv/index.php", .flag = kWriteAndCreate});
  probes.Open({.pid = Guest::kServicePid, .path = "/srv/run.sh", .flag = kWriteAndCreate});
  return bursts;
}

std::optional<Events> g_undisturbed;

}  // namespace

Guest::Guest(const std::string& name)
    : passwd("root:x:0:0::/:\n" + name + ":x:1000:0::/:\n"),
      group(name + ":x:0:\n"),
      hash(sandbox::ContainerId(name)),
      bursts(OrdinaryBursts(name)) {
  AddOrdinaryFiles(name, files.get());
}

Events Play(const Scenario& scenario) {
  if (!g_undisturbed) g_undisturbed = UndisturbedNeighbour();
  Outcome outcome = Observe(scenario);
  RequireSame(*g_undisturbed, outcome.neighbour);
  // A member of a local is not moved implicitly on return, so without std::move the map would be
  // copied.
  return std::move(outcome.subject);
}
