/*
 * Queries the container runtime through an object from a shared library, and stops asking for a
 * while about ids that keep failing. Each query first gets the object from InitIfNeeded, which
 * loads the library on first use and spaces out its attempts. Failures of all queries go into one
 * tally per id, which QueryUnlessBlocked consults before it asks. The locks cover only the setup
 * and the tally, so a slow query does not hold up others.
 */
#include "src/CRIClient.h"

#include <cstdlib>
#include <memory>

#include "host/api/FileUtil.h"
#include "host/api/LibLoader.h"
#include "host/api/Log.h"
#include "host/api/Monitor.h"
#include "host/api/TimeUtil.h"
#include "host/api/ToolUtil.h"
#include "src/common/LoaderGate.h"
#include "src/common/Text.h"

namespace {

constexpr int kQueryTimeout = 5;
constexpr uint64_t kInitRetryMs = 300'000;
constexpr int kFailuresAllowed = 5;
constexpr uint64_t kBlockMs = 60'000;
constexpr size_t kMaxFailingIds = 5120;
constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// The library stays loaded from its first use until the module is unloaded.
vrn::CMutexUtil g_library_lock;
std::unique_ptr<vrn::CLibLoader> g_library GUARDED_BY(g_library_lock);
GetCRIObjectFunc g_library_entry GUARDED_BY(g_library_lock) = nullptr;

void LoadLibrary() REQUIRES(g_library_lock) {
  const std::string path = vrn::CToolUtil::GetApplicationDirPath() + "/libcri.so";
  auto library = std::make_unique<vrn::CLibLoader>(path);
  if (!vrn::CFileUtil::IsFile(path)) {
    VRN_LOG(kError, "CreateCRIObject module not found, path:%s", path.c_str());
  } else if (!library->load()) {
    VRN_LOG(kError, "CreateCRIObject load module failed, path:%s", path.c_str());
  } else {
    g_library_entry = reinterpret_cast<GetCRIObjectFunc>(library->resolve("GetModuleBase"));
    // A library without the entry point is not kept: the local owner goes at return, and a later
    // call starts over.
    if (g_library_entry) g_library = std::move(library);
  }
}

CRIObject* CreateCRIObject() {
  vrn::CMutexLockUtil hold(g_library_lock);
  // The permit is held until loading is done. It matters only for loading: once the entry is
  // known, it is used even when no permit is granted.
  if (const LoaderPermit permit; permit && !g_library_entry) LoadLibrary();
  if (g_library_entry) return g_library_entry();
  VRN_LOG_PLAIN(kError, "CreateCRIObject Get Proc failed!");
  return nullptr;
}

void FillFromStatus(const ICRIClient::TextMap& status, ContainerRecord* record) {
  for (const auto& [key, text] : status) {
    if (key == "container_id") {
      record->container_id = text;
    } else if (key == "container_name") {
      record->container_name = text;
    } else if (key == "image_id") {
      record->image_id = text;
    } else if (key == "image_name") {
      record->image_name = text;
    } else if (key == "started_at") {
      // The text is in nanoseconds, so 1700000000123456789 becomes 1700000000 s. Text that is no
      // number counts as 0, the epoch.
      const time_t seconds = std::strtoll(text.c_str(), nullptr, kDecimal) / kNanosecondsPerSecond;
      record->started_at = vrn::CTimeUtil(seconds).ToString("%Y-%m-%dT%H:%M:%SZ");
    } else if (key == "info") {
      // The result is not needed here: what the parser could not find leaves the fields from the
      // status as they are.
      CRIClient::ParseContainerdInfoInspect(text, record);
    }
  }
}

}  // namespace

bool CRIClient::InspectLable(const std::string& id, TextMap* info, TextMap* labels) {
  return QueryUnlessBlocked("InspectLable", id, [&](CRIObject& cri) {
    return cri.InspectLabel(id, info, labels, kQueryTimeout);
  });
}

bool CRIClient::InspectPodStatus(const std::string& pod_id, TextMap* info, TextMap* labels,
                                 TextMap* annotations) {
  return QueryUnlessBlocked("InspectPodStatus", pod_id, [&](CRIObject& cri) {
    return cri.PodStatus(pod_id, info, labels, annotations, kQueryTimeout);
  });
}

bool CRIClient::QueryUnlessBlocked(const char* operation, const std::string& id,
                                   const std::function<bool(CRIObject&)>& query) {
  CRIObject* cri = InitIfNeeded();
  // A blocked id, or a missing library, fails without a query and without adding to the tally.
  if (!cri || IsFailedRecently(id)) return false;
  if (query(*cri)) return true;
  VRN_LOG(kError, "CRIClient %s failed! id:%s", operation, id.c_str());
  RecordFailure(id);
  return false;
}

bool CRIClient::GetContainerdInfoByID(const std::string& container_id, ContainerRecord* record) {
  CRIObject* cri = InitIfNeeded();
  if (!cri) return false;
  TextMap status;
  if (!cri->ContainerStatus(container_id, &status, kQueryTimeout)) {
    VRN_LOG(kError, "CRIClient GetContainerdInfoByID failed! id:%s", container_id.c_str());
    CountException("kata_inspect_container");
    RecordFailure(container_id);
    return false;
  }
  FillFromStatus(status, record);
  return true;
}

CRIObject* CRIClient::InitIfNeeded() {
  if (cri_object_) return cri_object_;
  vrn::CMutexLockUtil hold(init_mutex_);
  // Another thread may have finished the setup while this one waited for the lock.
  if (cri_object_) return cri_object_;

  const uint64_t now = vrn::CGetTickClock::GetClock();
  // Zero means never tried. After an attempt at tick 1,000,000 that yields no object, calls return
  // null until tick 1,300,000.
  if (last_init_tick_ != 0 && now - last_init_tick_ < kInitRetryMs) return nullptr;
  last_init_tick_ = now;

  CRIObject* cri = CreateCRIObject();
  int32_t error = 0;
  std::string error_text;
  if (cri && !cri->SetEndpoint(endpoint_, &error, &error_text, kQueryTimeout)) {
    VRN_LOG(kError, "CRIClient InitIfNeeded set endpoint failed! err:%d msg:%s", error,
            error_text.c_str());
  }
  // Stored only after the endpoint was set, because other threads use the object without the lock
  // as soon as they see it. A null leaves the way open for the next attempt.
  return cri_object_ = cri;
}

void CRIClient::RecordFailure(const std::string& id) {
  vrn::CMutexLockUtil hold(failure_mutex_);
  const auto known = failures_.find(id);
  if (known == failures_.end()) {
    // Pruning comes before the insertion, as it may clear the whole map and would take the new
    // entry along.
    PruneFailures();
    failures_[id] = {.allowed = kFailuresAllowed};
  } else if (known->second.allowed > 0 && --known->second.allowed == 0) {
    known->second.blocked_tick = vrn::CGetTickClock::GetClock();
  }
}

bool CRIClient::IsFailedRecently(const std::string& id) {
  vrn::CMutexLockUtil hold(failure_mutex_);
  const auto known = failures_.find(id);
  if (known == failures_.end() || known->second.allowed > 0) return false;
  if (!BlockHasExpired(known->second)) return true;
  // Erasing the entry gives the id its full allowance again.
  failures_.erase(known);
  return false;
}

// Ids that are not blocked never expire, so dropping expired blocks may free nothing. The map can
// then reach 5121 entries, and the next new id clears it.
void CRIClient::PruneFailures() {
  if (failures_.size() < kMaxFailingIds) return;
  std::erase_if(failures_, [](const auto& entry) { return BlockHasExpired(entry.second); });
  if (failures_.size() > kMaxFailingIds) failures_.clear();
}

bool CRIClient::BlockHasExpired(const Failures& failures) {
  // The tick means something only once the allowance is 0; before that it is still 0 and would
  // look long past.
  return failures.allowed == 0 && vrn::CGetTickClock::GetClock() - failures.blocked_tick > kBlockMs;
}
