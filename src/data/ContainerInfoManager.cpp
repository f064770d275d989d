#include "src/data/ContainerInfoManager.h"

#include <algorithm>
#include <vector>

#include "host/api/StringUtil.h"
#include "src/common/ContainerRoot.h"

namespace {

constexpr size_t kMaxContainers = 512;
constexpr size_t kEvictedAtOnce = 128;

constexpr uint64_t kRetryAfterMs = 60000;
constexpr size_t kFailuresBeforePruning = 1000;
// A guest that invents ids must not cost a walk over all failures for each of them.
constexpr uint64_t kFailurePrunePeriodMs = 1000;

}  // namespace

void CContainerInfoManager::SetCRIClient(vrn::scoped_refptr<ICRIClient> client) {
  vrn::CWriteLockUtil hold(rw_lock_);
  std::swap(cri_client_, client);
}

vrn::scoped_refptr<ContainerInfo> CContainerInfoManager::GetContainerInfo(
    const std::string& container_id) {
  if (container_id.empty()) return nullptr;

  vrn::scoped_refptr<ICRIClient> client;
  {
    vrn::CReadLockUtil hold(rw_lock_);
    if (const auto cached = containers_.find(container_id); cached != containers_.end()) {
      cached->second->Touch();
      return cached->second;
    }
    if (FailedRecently(container_id)) return nullptr;
    client = cri_client_;
  }
  return client ? Fetch(*client, container_id) : nullptr;
}

std::string CContainerInfoManager::GetHostPath(std::string_view container_id,
                                               std::string_view path) {
  if (!path.starts_with('/')) return std::string(path);
  return BuildContainerHostPath(path, container_id);
}

std::string CContainerInfoManager::GetMonitorInfo() {
  vrn::CReadLockUtil hold(rw_lock_);
  return vrn::CStringUtil::strprintf("Kata-ContainerInfoManager==>ContainerInfoCacheSize:%zu",
                                     containers_.size());
}

vrn::scoped_refptr<ContainerInfo> CContainerInfoManager::Fetch(ICRIClient& client,
                                                               const std::string& container_id) {
  ContainerRecord record;
  // A query that fails half way still gives a usable record, so only the record counts.
  client.GetContainerdInfoByID(container_id, &record);

  vrn::CWriteLockUtil hold(rw_lock_);
  if (record.container_id.empty()) {
    const uint64_t now = vrn::CGetTickClock::GetClock();
    PruneFailures(now);
    fetch_failures_[container_id] = now;
    return nullptr;
  }
  // Another thread may have been quicker.
  if (!containers_.contains(container_id)) {
    PruneCache();
    containers_[container_id] = vrn::MakeRef<ContainerInfo>(std::move(record));
  }
  return containers_[container_id];
}

bool CContainerInfoManager::FailedRecently(const std::string& container_id) const {
  const auto failure = fetch_failures_.find(container_id);
  return failure != fetch_failures_.end() &&
         vrn::CGetTickClock::GetClock() - failure->second < kRetryAfterMs;
}

void CContainerInfoManager::PruneCache() {
  if (containers_.size() < kMaxContainers) return;

  std::vector<decltype(containers_)::iterator> entries;
  entries.reserve(containers_.size());
  for (auto entry = containers_.begin(); entry != containers_.end(); ++entry) {
    entries.push_back(entry);
  }
  const auto less_recently_used = [](const auto& a, const auto& b) {
    return a->second->GetLastAccess() < b->second->GetLastAccess();
  };
  std::nth_element(entries.begin(), entries.begin() + kEvictedAtOnce, entries.end(),
                   less_recently_used);
  for (size_t i = 0; i < kEvictedAtOnce; ++i) containers_.erase(entries[i]);
}

void CContainerInfoManager::PruneFailures(uint64_t now) {
  if (fetch_failures_.size() < kFailuresBeforePruning) return;
  if (now - last_failure_prune_ < kFailurePrunePeriodMs) return;
  last_failure_prune_ = now;
  std::erase_if(fetch_failures_,
                [now](const auto& failure) { return now - failure.second > kRetryAfterMs; });
}
