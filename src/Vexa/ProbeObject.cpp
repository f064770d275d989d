#include "src/Vexa/ProbeObject.h"

#include <span>

#include "host/api/FileUtil.h"
#include "host/api/StringUtil.h"
#include "host/api/ToolUtil.h"

namespace {

struct ProbeFeature {
  uint32_t bit;
  PodConfig::Item item;
  std::span<const char* const> programs;
};

constexpr const char* kProcessPrograms[] = {"kprobe/proc_fork_connector",
                                            "kretprobe/__x64_sys_execve"};
constexpr const char* kNetworkPrograms[] = {"kprobe/tcp_connect"};
constexpr const char* kFilePrograms[] = {"kretprobe/do_filp_open"};

constexpr ProbeFeature kFeatures[] = {
    {1, PodConfig::kProcInfo, kProcessPrograms},
    {2, PodConfig::kTcpNetstat, kNetworkPrograms},
    {4, PodConfig::kFileEvent, kFilePrograms},
};

constexpr std::string_view kDistributionTags[] = {"zemos7", "zm7"};
constexpr std::string_view kNotInFileNames{"/\0", 2};
constexpr size_t kMaxBuildDigits = 10;

std::string_view FindDistributionTag(std::string_view token) {
  for (const std::string_view tag : kDistributionTags) {
    if (vrn::CStringUtil::stringContains(token, tag)) return tag;
  }
  return {};
}

std::string ObjectPath(const std::string& variant) {
  return vrn::CToolUtil::GetApplicationDirPath() + "/ebpf/vexa/vexa_ebpf_" + variant + ".o";
}

}  // namespace

uint32_t GetProbeMask(const PodConfig& config) {
  if (config.GetBool(PodConfig::kStopMonitor)) return 0;
  uint32_t mask = 0;
  for (const ProbeFeature& feature : kFeatures) {
    if (config.GetBool(feature.item)) mask |= feature.bit;
  }
  return mask;
}

std::vector<std::string> GetUnwantedPrograms(uint32_t probe_mask) {
  std::vector<std::string> names;
  for (const ProbeFeature& feature : kFeatures) {
    if (probe_mask & feature.bit) continue;
    names.insert(names.end(), feature.programs.begin(), feature.programs.end());
  }
  return names;
}

std::optional<KernelRelease> ParseKernelRelease(std::string_view token) {
  if (token.empty() || token.find_first_of(kNotInFileNames) != std::string_view::npos) {
    return std::nullopt;
  }
  const size_t dash = token.find('-');
  if (dash == std::string_view::npos) return KernelRelease{.version = std::string(token)};

  std::string_view build = token.substr(dash + 1, kMaxBuildDigits);
  build = build.substr(0, build.find_first_not_of("0123456789"));
  const std::string version(token.substr(0, dash));
  if (build.empty()) return KernelRelease{.version = version, .tag = FindDistributionTag(token)};
  return KernelRelease{.version = version + "-" + std::string(build)};
}

ProbeObject GetEBPFObjectPath(std::string_view token) {
  if (const auto release = ParseKernelRelease(token)) {
    std::string variant = release->version;
    if (!release->tag.empty()) variant.append("_").append(release->tag);
    std::string path = ObjectPath(variant);
    if (vrn::CFileUtil::IsFile(path)) return {.path = std::move(path), .core = false};
  }
  return {.path = ObjectPath("core"), .core = true};
}
