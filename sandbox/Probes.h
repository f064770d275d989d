#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "sandbox/Samples.h"

namespace sandbox {

// The probes of one guest: they number execs and forks, and hand each event's records to a sink on
// the calling thread. Any thread, if the sink allows it.
class Probes {
 public:
  using Sink = std::function<void(const std::string& record)>;

  explicit Probes(Sink sink) : sink_(std::move(sink)) {}

  void Exec(ExecSample exec) {
    Number(&exec.seq);
    for (const std::string& record : ExecRecords(exec)) sink_(record);
  }
  void Fork(ForkSample fork) {
    Number(&fork.seq);
    sink_(ForkRecord(fork));
  }
  void Connect(const ConnectSample& connect) { sink_(ConnectRecord(connect)); }
  void Open(const OpenSample& open) { sink_(OpenRecord(open)); }
  // Any bytes in a record's place.
  void Emit(const std::string& record) { sink_(record); }

 private:
  void Number(std::optional<uint32_t>* seq) {
    if (!*seq) *seq = next_seq_++;
  }

  const Sink sink_;
  std::atomic<uint32_t> next_seq_ = 1;
};

}  // namespace sandbox
