#include "src/data/PodDataContext.h"

PodDataContext::PodDataContext(PodIdInfo info, vrn::scoped_refptr<IPodService> service,
                               vrn::scoped_refptr<PodConfig> config)
    : info_(std::move(info)), service_(std::move(service)), config_(std::move(config)) {}

vrn::scoped_refptr<PodConfig> PodDataContext::GetConfig() const {
  vrn::CReadLockUtil hold(lock_);
  return valid_ ? config_ : nullptr;
}

vrn::scoped_refptr<IPodService> PodDataContext::GetPodService() const {
  return valid_ ? service_ : nullptr;
}

void PodDataContext::SetConfig(vrn::scoped_refptr<PodConfig> config) {
  vrn::CWriteLockUtil hold(lock_);
  std::swap(config_, config);
}
