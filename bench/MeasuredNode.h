#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/Rows.h"
#include "tests/e2e/Node.h"

namespace bench {

// A node with running pods that have the workload's files, and the gauges on its host program. The
// pods live in this process, so the gauges see none of their cost. Monitoring is on; every other
// setting has its default unless `switches` names it. One thread, but any may write to a pod.
class MeasuredNode {
 public:
  explicit MeasuredNode(int pod_count, TextMembers switches = {});

  static std::string PodId(size_t index) { return "pod-" + std::to_string(index); }
  size_t pod_count() const { return pods_.size(); }
  // False when the module has stopped reading.
  bool Write(size_t pod, std::string_view packages);

  // What the host program has printed so far.
  const std::vector<std::string>& Output() { return node_.host().Output(); }
  // How many execs the module has decoded into its process table since the last report.
  uint64_t TakeDecodedExecs();
  // Waits until the table holds that many processes, and each has been turned into its event.
  void AwaitProcesses(size_t count);

  Seconds CpuTime();
  double ResidentMiB();

 private:
  Node node_;
  std::vector<std::unique_ptr<sandbox::SimulatedPod>> pods_;
};

// Throws unless the condition holds.
void Ensure(bool condition, const std::string& complaint);

}  // namespace bench
