#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox/SimulatedPod.h"

namespace sandbox {

// A break-in at a web shop: the web server starts a shell, which runs a script, opens a connection
// and touches a web shell. Meanwhile a health check repeats.
class Story {
 public:
  // It all happens this long after the guest's boot.
  static constexpr uint64_t kUptimeSeconds = 3600;

  // Lays out the container and its files. The pod must outlive the story.
  explicit Story(SimulatedPod* pod);

  // The pod must be running.
  void Tell();

 private:
  ExecSample Process(uint32_t pid, uint32_t ppid, std::vector<std::string> argv) const;
  void Spawn(const ExecSample& parent, const ExecSample& child);

  SimulatedPod* const pod_;
  const std::string container_id_;
};

}  // namespace sandbox
