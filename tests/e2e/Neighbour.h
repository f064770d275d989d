#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/Node.h"

// Repeats a step on a thread of its own for as long as the object lives.
class Repeater {
 public:
  explicit Repeater(std::function<void()> step)
      : thread_([step = std::move(step)](const std::stop_token& stop) {
          while (!stop.stop_requested()) step();
        }) {}

 private:
  std::jthread thread_;
};

// A well-behaved pod that starts one process after another for as long as the object lives, while
// the test troubles the pods or the node around it. One thread.
class Neighbour {
 public:
  // Answers all T_MSG_PROC events that the server has had so far.
  using ReportedExecs = std::function<std::vector<Event>()>;

  // All pods share the sender's queues and rates, and what exceeds them is dropped by design. These
  // switches lift them, so that an exec that is missing is a fault.
  static TextMembers RoomySwitches();

  // Connects the pod and waits until it runs.
  Neighbour(const std::string& app_dir, const std::string& service_addr, const std::string& id,
            ReportedExecs reported);

  sandbox::SimulatedPod& pod() { return pod_; }

  // Waits for a few more execs, and until the server knows of every one up to those. Each must be
  // there once, as it was run.
  void ExpectEveryExecReported();
  // For a pod that was ended: its last execs are lost, and one may have lost some of its parts.
  void ExpectNoExecReportedTwice() { Tally(0); }

 private:
  void Exec();
  // Answers up to which number no exec is missing. Those up to `whole` must have all parts.
  uint32_t Tally(uint32_t whole);

  const std::string id_;
  const ReportedExecs reported_;
  sandbox::SimulatedPod pod_;
  const std::string container_id_;
  std::atomic<uint32_t> execs_ = 0;
  std::optional<Repeater> traffic_;
};

// What a process holds of the node, by /proc.
size_t ThreadCount(pid_t pid);
size_t DescriptorCount(pid_t pid);

// A node with a neighbour, whose every exec must have been reported when the test ends.
class NeighbourhoodTest : public testing::Test {
 protected:
  void TearDown() override;

  void Start(int log_level = 4, const std::string& module = BRENLO_OUT_DIR "/libbrenlo.so");
  void MoveIn(const std::string& neighbour_id);

  // The event of a process that the pod with this id has started.
  Event AwaitExec(const std::string& pod_id, uint32_t pid);
  void AwaitStatus(const std::string& pod_id, const std::string& status);
  // What the server was told of the pod so far, oldest first: "start" and "stop".
  std::vector<std::string> Statuses(const std::string& pod_id);

  Node node;
  std::optional<Neighbour> neighbour;
};
