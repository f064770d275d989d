#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/api/Locks.h"
#include "host/api/TimeUtil.h"
#include "src/common/ICRIClient.h"
#include "src/common/MonitorRegistration.h"
#include "src/common/Singleton.h"

// One cached container. Its record never changes, and stays readable after its eviction.
class ContainerInfo final : public vrn::RefCounted {
 public:
  explicit ContainerInfo(ContainerRecord record) : record_(std::move(record)) { Touch(); }

  const ContainerRecord& GetRecord() const { return record_; }

  void Touch() { last_access_ = vrn::CGetTickClock::GetClock(); }
  uint64_t GetLastAccess() const { return last_access_; }

 private:
  const ContainerRecord record_;
  std::atomic<uint64_t> last_access_;
};

// What the container runtime has said about the containers that were last asked for. Process-wide;
// any thread.
class CContainerInfoManager final : public CSingleton<CContainerInfoManager>, public IMonitorInfo {
 public:
  void SetCRIClient(vrn::scoped_refptr<ICRIClient> client);

  // A miss waits for the runtime, so this is not for the event loop, nor for a caller that holds a
  // lock. Empty without a client, and for a minute after the runtime had no answer.
  vrn::scoped_refptr<ContainerInfo> GetContainerInfo(const std::string& container_id);

  // The path under which the node reaches a container's file. A path that is not absolute has no
  // place under the container's root and is answered as it stands; so is an empty one.
  static std::string GetHostPath(std::string_view container_id, std::string_view path);

  std::string GetMonitorInfo() override;

 private:
  vrn::scoped_refptr<ContainerInfo> Fetch(ICRIClient& client, const std::string& container_id);
  bool FailedRecently(const std::string& container_id) const REQUIRES_SHARED(rw_lock_);
  void PruneCache() REQUIRES(rw_lock_);
  void PruneFailures(uint64_t now) REQUIRES(rw_lock_);

  vrn::CReadWriteLockUtil rw_lock_;
  vrn::scoped_refptr<ICRIClient> cri_client_ GUARDED_BY(rw_lock_);
  std::unordered_map<std::string, vrn::scoped_refptr<ContainerInfo>> containers_
      GUARDED_BY(rw_lock_);
  // The tick of each id's last failed fetch.
  std::unordered_map<std::string, uint64_t> fetch_failures_ GUARDED_BY(rw_lock_);
  uint64_t last_failure_prune_ GUARDED_BY(rw_lock_) = 0;

  MonitorRegistration registration_{this};
};
