#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "sandbox/PodFiles.h"

namespace bench {

inline constexpr int kPackagesPerExec = 5;

// The ordinary processes of one pod: a service in a container, whose children run a few commands in
// turn. One thread at a time.
class Workload {
 public:
  enum class Pids { kFresh, kOne };

  // Gives the pod its container, and the container its programs.
  static void Install(const sandbox::PodFiles& files, const std::string& pod_id);

  explicit Workload(const std::string& pod_id, Pids pids = Pids::kFresh);

  // The packages of the next exec. The first is the service's.
  std::string NextExec();
  uint32_t last_pid() const { return exec_.pid; }

 private:
  const Pids pids_;
  sandbox::ExecSample exec_;
  uint32_t count_ = 0;
};

// Writes a workload's execs as fast as they are taken, on a thread of its own, until it is
// stopped or destroyed, or a write fails.
class Flood {
 public:
  using Write = std::function<bool(std::string_view bytes)>;

  Flood(Workload workload, Write write);

  // Does not wait for the thread.
  void Stop() { thread_.request_stop(); }
  uint64_t execs_written() const { return execs_written_; }

 private:
  void Run(const std::stop_token& stop);

  Workload workload_;
  const Write write_;
  std::atomic<uint64_t> execs_written_ = 0;
  std::jthread thread_;
};

}  // namespace bench
