/*
 * Starts a node with its pods and reads the gauges of the host program behind it. The constructor
 * returns only when every pod runs, so measurements begin on a complete node. Counts and the state
 * of the process table come from the module's reports, CPU time and memory from the system by the
 * host's pid. A failed check throws through Ensure.
 */
#include "bench/MeasuredNode.h"

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/Workload.h"
#include "src/common/Json.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace bench {
namespace {

constexpr double kMiB = 1 << 20;
constexpr Seconds kReportPause{0.2};

}  // namespace

void Ensure(bool condition, const std::string& complaint) {
  if (!condition) throw std::runtime_error(complaint);
}

// A value that the caller gives for this switch stays, since emplace does not replace an existing
// key.
MeasuredNode::MeasuredNode(int pod_count, TextMembers switches) {
  // The tests' node would switch it on.
  switches.emplace("vexa_proc_chain", "0");
  node_.Start(std::move(switches));
  for (int i = 0; i < pod_count; ++i) {
    pods_.push_back(node_.ConnectPod({.id = PodId(i)}));
    Workload::Install(pods_.back()->files(), PodId(i));
  }
  // A loop of its own, so that the pods start side by side.
  for (const auto& pod : pods_) Ensure(pod->WaitUntilRunning(), "a pod did not start");
}

bool MeasuredNode::Write(size_t pod, std::string_view packages) {
  return pods_[pod]->Write(sandbox::Channel::kData, packages);
}

// AwaitProcesses asks for reports too, and each report starts the count again.
uint64_t MeasuredNode::TakeDecodedExecs() {
  return std::stoull(GetJsonStringField(Parsed(node_.Report()["metrics"]), "kata_proc_total_num"));
}

void MeasuredNode::AwaitProcesses(size_t count) {
  // The text after the number ends it, so that 20 does not match a table of 200.
  const std::string table = "ProcCacheSize:" + std::to_string(count) + " NeedFillProcCount: 0";
  const auto settled = [&] {
    std::this_thread::sleep_for(kReportPause);
    const std::string status = node_.Report()["status"];
    return status.find(table) != status.npos && status.find("SendProcList:0 ") != status.npos;
  };
  Ensure(WaitUntil(settled, Node::kPatience), "the module never reported " + table);
}

Seconds MeasuredNode::CpuTime() {
  clockid_t clock = 0;
  timespec time{};
  Ensure(clock_getcpuclockid(node_.host().pid(), &clock) == 0 && clock_gettime(clock, &time) == 0,
         "cannot read the host program's CPU time");
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

double MeasuredNode::ResidentMiB() {
  size_t mapped_pages = 0;
  size_t resident_pages = 0;
  // The file counts in pages, and the first field is read only to reach the second. If the file
  // cannot be read, the second stays 0 and the check throws.
  std::ifstream("/proc/" + std::to_string(node_.host().pid()) + "/statm") >> mapped_pages >>
      resident_pages;
  Ensure(resident_pages > 0, "cannot read the host program's memory");
  return resident_pages * getpagesize() / kMiB;
}

}  // namespace bench
