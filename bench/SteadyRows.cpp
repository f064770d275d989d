// The rows in which a node carries a load that it can keep up with, or none.

#include <map>
#include <utility>

#include "bench/MeasuredNode.h"
#include "bench/Workload.h"
#include "host/api/StringUtil.h"
#include "src/common/Json.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace bench {
namespace {

using vrn::CStringUtil;

constexpr int kExecsPerSecond = 500;
constexpr double kMaxIdlePercent = 0.5;
constexpr double kMaxResidentMiB = 100;
// Lets the sender take two more turns, for whatever it still holds.
constexpr Seconds kAftermath{2.5};

const TextMembers kRaisedLimits = {{"proc_filter", "1"},
                                   {"vexa_max_msg_queue_count", "100000"},
                                   {"vexa_max_queue_size", "200000000"},
                                   {"vexa_msg_rate_count", "10000"},
                                   {"vexa_msg_rate_bytes", "100000000"},
                                   {"vexa_msg_count_per_hour", "10000000"}};

// An object id and a pid, as an event spells them.
using ProcessKey = std::pair<std::string, std::string>;

// Lets the pods of a node exec in turn.
class Turns {
 public:
  explicit Turns(MeasuredNode* node) : node_(node) {
    for (size_t pod = 0; pod < node->pod_count(); ++pod) {
      workloads_.emplace_back(MeasuredNode::PodId(pod));
    }
  }

  ProcessKey Exec() {
    const size_t pod = turn_++ % workloads_.size();
    Ensure(node_->Write(pod, workloads_[pod].NextExec()), "the module has stopped reading");
    return {"vexa-" + MeasuredNode::PodId(pod), std::to_string(workloads_[pod].last_pid())};
  }

 private:
  MeasuredNode* const node_;
  std::vector<Workload> workloads_;
  size_t turn_ = 0;
};

// Matches the process events that a node prints with the execs that were written.
class Ledger {
 public:
  explicit Ledger(MeasuredNode* node) : node_(node) {}

  void Expect(ProcessKey process) { awaited_.emplace(std::move(process), Clock::now()); }

  void ReadEvents() {
    const std::vector<std::string>& lines = node_->Output();
    const auto now = Clock::now();
    for (; lines_read_ < lines.size(); ++lines_read_) {
      const rapidjson::Document message = Parsed(lines[lines_read_]);
      if (GetJsonStringField(message, "type") != "T_MSG_PROC") continue;
      for (const rapidjson::Value& event : message["body"].GetArray()) {
        Settle({GetJsonStringField(message, "obj_id"), GetJsonStringField(event, "pid")}, now);
      }
    }
  }

  size_t missing() const { return awaited_.size(); }
  // Events that came a second time, or of no exec.
  size_t surplus() const { return surplus_; }
  // In seconds, one for each exec that was reported.
  const std::vector<double>& delays() const { return delays_; }

 private:
  void Settle(const ProcessKey& process, Clock::time_point now) {
    if (const auto written = awaited_.extract(process)) {
      delays_.push_back(Seconds(now - written.mapped()).count());
    } else {
      ++surplus_;
    }
  }

  MeasuredNode* const node_;
  size_t lines_read_ = 0;
  std::map<ProcessKey, Clock::time_point> awaited_;
  std::vector<double> delays_;
  size_t surplus_ = 0;
};

void RunProcesses(MeasuredNode* node, size_t count) {
  Turns turns(node);
  for (size_t i = 0; i < count; ++i) turns.Exec();
  node->AwaitProcesses(count);
}

}  // namespace

Rows MeasureNothingLost(const Plan& plan) {
  MeasuredNode node(plan.busy_pods, kRaisedLimits);
  Turns turns(&node);
  Ledger ledger(&node);
  const int execs = static_cast<int>(plan.steady_time.count() * kExecsPerSecond);

  const Seconds cpu_before = node.CpuTime();
  const auto start = Clock::now();
  for (int i = 0; i < execs; ++i) {
    std::this_thread::sleep_until(start + Seconds(i) / kExecsPerSecond);
    ledger.Expect(turns.Exec());
    ledger.ReadEvents();
  }
  const bool all_came = WaitUntil([&] {
    ledger.ReadEvents();
    return ledger.missing() == 0;
  });
  const std::chrono::duration<double, std::micro> cpu = node.CpuTime() - cpu_before;
  std::this_thread::sleep_for(kAftermath);
  ledger.ReadEvents();

  Ensure(!ledger.delays().empty(), "the module reports nothing");
  return {{"nothing lost", CStringUtil::strprintf("all %d exactly once", execs),
           CStringUtil::strprintf("%zu lost, %zu surplus; %.0f us of CPU per event; "
                                  "delay: median %.2f s, 99th percentile %.2f s",
                                  ledger.missing(), ledger.surplus(), cpu.count() / execs,
                                  Median(ledger.delays()), Percentile(ledger.delays(), 99)),
           all_came && ledger.surplus() == 0}};
}

Rows MeasureIdleNode(const Plan& plan) {
  MeasuredNode node(plan.all_pods);
  // A pod's worker and file cache exist from its first sample on.
  RunProcesses(&node, node.pod_count());

  const Seconds cpu_before = node.CpuTime();
  std::this_thread::sleep_for(plan.idle_time);
  const double percent = 100 * (node.CpuTime() - cpu_before) / plan.idle_time;
  return {{"idle node", "under 0.5 % of one core", CStringUtil::strprintf("%.3f %%", percent),
           percent < kMaxIdlePercent}};
}

Rows MeasureMemory(const Plan& plan) {
  MeasuredNode node(plan.all_pods);
  RunProcesses(&node, plan.processes);
  const double resident = node.ResidentMiB();
  return {{"memory", "under 100 MiB resident", CStringUtil::strprintf("%.0f MiB", resident),
           resident < kMaxResidentMiB}};
}

}  // namespace bench
