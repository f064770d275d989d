#include "src/common/CurrentConfig.h"

#include "host/api/Locks.h"

namespace {

vrn::CMutexUtil g_lock;
vrn::scoped_refptr<PodConfig> g_config GUARDED_BY(g_lock);

}  // namespace

vrn::scoped_refptr<PodConfig> GetCurrentConfig() {
  vrn::CMutexLockUtil hold(g_lock);
  return g_config;
}

vrn::scoped_refptr<PodConfig> GetCurrentConfigOrDefaults() {
  auto config = GetCurrentConfig();
  return config ? config : vrn::MakeRef<PodConfig>();
}

void SetCurrentConfig(vrn::scoped_refptr<PodConfig> config) {
  vrn::CMutexLockUtil hold(g_lock);
  std::swap(g_config, config);
}
