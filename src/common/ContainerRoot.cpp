#include "src/common/ContainerRoot.h"

#include "host/api/Locks.h"

namespace {

constexpr std::string_view kPlaceholder = "%s";

vrn::CReadWriteLockUtil g_lock;
std::string g_pattern GUARDED_BY(g_lock) = "/containers/%s/rootfs";

std::string ContainerRoot(std::string_view container_id) {
  vrn::CReadLockUtil hold(g_lock);
  std::string root = g_pattern;
  root.replace(root.find(kPlaceholder), kPlaceholder.size(), container_id);
  return root;
}

}  // namespace

void SetContainerRootPattern(std::string_view pattern) {
  if (pattern.find(kPlaceholder) == std::string_view::npos) return;
  vrn::CWriteLockUtil hold(g_lock);
  g_pattern = pattern;
}

std::string BuildContainerHostPath(std::string_view path, std::string_view container_id,
                                   size_t* prefix_length) {
  std::string host_path = container_id.empty() ? std::string() : ContainerRoot(container_id);
  if (prefix_length) *prefix_length = host_path.size();
  host_path += path;
  return host_path;
}
