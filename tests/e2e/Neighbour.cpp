/*
 * Runs a simulated pod that starts numbered processes one after another, and checks what the
 * server was told against those numbers. The traffic thread raises execs_ and writes each exec to
 * the pod's data channel, while the test's thread fetches the reported events, turns pids back
 * into numbers and looks for gaps and repeats. The fixture ties this to a node, which must be
 * started before a neighbour moves in.
 */
#include "tests/e2e/Neighbour.h"

#include <algorithm>
#include <filesystem>

#include "tests/support/Wait.h"

namespace {

using std::chrono::milliseconds;

// Quick enough that the pump, which idles while few processes wait, never does for long.
constexpr milliseconds kExecInterval{20};
constexpr milliseconds kTallyInterval{200};
constexpr uint32_t kFewMoreExecs = 5;
// Low, so that other pods use the same pids.
constexpr uint32_t kPidBase = 9;

std::string ObjId(const std::string& pod_id) { return "vexa-" + pod_id; }

// The iterator leaves out "." and "..". A process that counts its own descriptors also counts the
// one that reads the folder.
size_t CountProcEntries(pid_t pid, const std::string& folder) {
  return std::distance(
      std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/" + folder), {});
}

}  // namespace

TextMembers Neighbour::RoomySwitches() {
  const std::string plenty = "100000000";
  return {{"vexa_max_msg_queue_count", plenty},
          {"vexa_max_queue_size", plenty},
          {"vexa_msg_rate_count", plenty},
          {"vexa_msg_rate_bytes", plenty}};
}

Neighbour::Neighbour(const std::string& app_dir, const std::string& service_addr,
                     const std::string& id, ReportedExecs reported)
    : id_(id),
      reported_(std::move(reported)),
      pod_(app_dir, {.id = id}),
      container_id_(pod_.files().AddContainer({.name = id})) {
  Require(pod_.Start(service_addr) && pod_.WaitUntilRunning(), "the probes of " + id);
  // Started last, once the pod runs. traffic_ is also the last member, so its thread is joined
  // before the pod and the counter that Exec uses are destroyed.
  traffic_.emplace([this] {
    Exec();
    std::this_thread::sleep_for(kExecInterval);
  });
}

void Neighbour::Exec() {
  const uint32_t number = ++execs_;
  pod_.Write(sandbox::Channel::kData,
             sandbox::ExecPackages({.pid = kPidBase + number,
                                    .ppid = 1,
                                    .argv = {"job", std::to_string(number)},
                                    .container_id = container_id_,
                                    .seq = number}));
}

void Neighbour::ExpectEveryExecReported() {
  // Traffic goes on during the wait, so the goal is fixed here: after 40 execs, the first 45 must
  // arrive.
  const uint32_t last = execs_ + kFewMoreExecs;
  uint32_t complete = 0;
  const auto all_reported = [&] {
    std::this_thread::sleep_for(kTallyInterval);
    complete = Tally(last);
    return complete >= last || testing::Test::HasFailure();
  };
  const bool came = WaitUntil(all_reported, Node::kPatience);
  Require(came, "exec " + std::to_string(complete + 1) + " of " + id_);
}

uint32_t Neighbour::Tally(uint32_t whole) {
  const std::vector<Event> events = reported_();
  // Sized after the events were fetched. Exec raises execs_ before it writes, so a number reported
  // by then fits; sized earlier, an exec reported in between would make at() throw.
  std::vector<bool> seen(execs_);
  for (const Event& event : events) {
    if (event.obj_id != ObjId(id_)) continue;
    const size_t number = std::stoul(event["pid"]) - kPidBase;
    EXPECT_FALSE(seen.at(number - 1)) << "exec " << number << " was reported twice";
    seen.at(number - 1) = true;
    if (number > whole) continue;
    EXPECT_EQ(event["cmdline"], "job " + std::to_string(number) + " ");
    EXPECT_EQ(event["containername"], id_);
  }
  // The count up to the first gap: with 1, 2 and 4 reported it is 2, and the caller names exec 3
  // as missing.
  return std::find(seen.begin(), seen.end(), false) - seen.begin();
}

size_t ThreadCount(pid_t pid) { return CountProcEntries(pid, "task"); }

size_t DescriptorCount(pid_t pid) { return CountProcEntries(pid, "fd"); }

void NeighbourhoodTest::TearDown() {
  if (neighbour && !HasFailure()) neighbour->ExpectEveryExecReported();
}

void NeighbourhoodTest::Start(int log_level, const std::string& module) {
  node.Start(Neighbour::RoomySwitches(), log_level, module);
  MoveIn("neighbour");
}

void NeighbourhoodTest::MoveIn(const std::string& neighbour_id) {
  neighbour.emplace(node.app_dir(), node.service_addr(), neighbour_id,
                    [this] { return node.Events("T_MSG_PROC"); });
  AwaitStatus(neighbour_id, "start");
}

Event NeighbourhoodTest::AwaitExec(const std::string& pod_id, uint32_t pid) {
  // Another pod may have used the same pid, so a foreign match moves on to the next one, until
  // Await gives up and throws.
  for (size_t count = 1;; ++count) {
    Event exec = node.Await("T_MSG_PROC", {{"pid", std::to_string(pid)}}, count);
    if (exec.obj_id == ObjId(pod_id)) return exec;
  }
}

void NeighbourhoodTest::AwaitStatus(const std::string& pod_id, const std::string& status) {
  node.Await("T_MSG_OBJECT_STATUS", {{"obj_id", ObjId(pod_id)}, {"status", status}});
}

std::vector<std::string> NeighbourhoodTest::Statuses(const std::string& pod_id) {
  std::vector<std::string> statuses;
  for (const Event& event : node.Events("T_MSG_OBJECT_STATUS", {{"obj_id", ObjId(pod_id)}})) {
    statuses.push_back(event["status"]);
  }
  return statuses;
}
