#pragma once

#include <cstdint>
#include <string>

#include "src/common/IPodService.h"
#include "src/common/PodConfig.h"

struct PodIdInfo {
  std::string obj_id;      // what the server and the registry know the pod by
  std::string pod_id;      // what the guest agent and the runtime know it by
  uint64_t boot_time = 0;  // of the guest, in seconds since the epoch
};

// How work away from the event loop reaches a pod. It may outlive the pod, and then answers empty
// references. Any thread.
class IPodDataContext : public vrn::RefCounted {
 public:
  virtual void Invalidate() = 0;
  virtual bool IsValid() const = 0;

  virtual const PodIdInfo& GetPodInfo() const = 0;
  virtual vrn::scoped_refptr<PodConfig> GetConfig() const = 0;
  // Also empty for a pod whose service could not be created.
  virtual vrn::scoped_refptr<IPodService> GetPodService() const = 0;
};
