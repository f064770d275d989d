#pragma once

#include <atomic>

#include "host/api/Locks.h"
#include "src/common/IPodDataContext.h"

// A pod's data context. The pod's supervisor creates it with the first configuration, keeps that up
// to date, and invalidates it when the pod is gone.
class PodDataContext final : public IPodDataContext {
 public:
  PodDataContext(PodIdInfo info, vrn::scoped_refptr<IPodService> service,
                 vrn::scoped_refptr<PodConfig> config);

  void Invalidate() override { valid_ = false; }
  bool IsValid() const override { return valid_; }

  const PodIdInfo& GetPodInfo() const override { return info_; }
  vrn::scoped_refptr<PodConfig> GetConfig() const override;
  vrn::scoped_refptr<IPodService> GetPodService() const override;

  void SetConfig(vrn::scoped_refptr<PodConfig> config);

 private:
  const PodIdInfo info_;
  const vrn::scoped_refptr<IPodService> service_;
  std::atomic<bool> valid_ = true;

  mutable vrn::CReadWriteLockUtil lock_;
  vrn::scoped_refptr<PodConfig> config_ GUARDED_BY(lock_);
};
