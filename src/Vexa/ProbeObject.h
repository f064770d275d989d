#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/common/PodConfig.h"

// Which eBPF object a guest gets, and which of its programs stay.

// One bit for each probe feature that the configuration has on.
uint32_t GetProbeMask(const PodConfig& config);
// The programs of the features that the mask leaves off.
std::vector<std::string> GetUnwantedPrograms(uint32_t probe_mask);

struct KernelRelease {
  std::string version;
  std::string_view tag;  // the distribution's, or empty
};
// `token` is the guest's own word for its kernel, such as "5.10.134-13.zm7.x86_64". Nothing when it
// is empty or could not be part of a file name.
std::optional<KernelRelease> ParseKernelRelease(std::string_view token);

struct ProbeObject {
  std::string path;
  bool core = false;
};
// The object that was built for that kernel when there is one, else the CO-RE object, which may be
// missing too.
ProbeObject GetEBPFObjectPath(std::string_view token);
