#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "host/api/CriLibrary.h"
#include "host/api/Locks.h"
#include "src/common/ICRIClient.h"

// The module's one way to the container runtime: the agent's libcri.so, loaded by the first query.
// The pod registry creates it and shares it; queries run on any thread but the event loop, several
// at once and with no lock held.
class CRIClient final : public ICRIClient {
 public:
  // Before the client is shared.
  void SetEndpoint(std::string endpoint) { endpoint_ = std::move(endpoint); }

  bool InspectLable(const std::string& id, TextMap* info, TextMap* labels) override;
  bool GetContainerdInfoByID(const std::string& container_id, ContainerRecord* record) override;
  bool InspectPodStatus(const std::string& pod_id, TextMap* info, TextMap* labels,
                        TextMap* annotations) override;

  // Fills the record from containerd's verbose container information, as far as that goes. True
  // when the record has environment entries afterwards.
  static bool ParseContainerdInfoInspect(std::string_view text, ContainerRecord* record);

 private:
  // An id that keeps failing is not asked about for a while.
  struct Failures {
    int allowed = 0;
    uint64_t blocked_tick = 0;  // when `allowed` ran out
  };

  // Null while the library cannot be had.
  CRIObject* InitIfNeeded();
  bool QueryUnlessBlocked(const char* operation, const std::string& id,
                          const std::function<bool(CRIObject&)>& query);

  void RecordFailure(const std::string& id);
  bool IsFailedRecently(const std::string& id);
  void PruneFailures() REQUIRES(failure_mutex_);
  static bool BlockHasExpired(const Failures& failures);

  std::string endpoint_;
  std::atomic<CRIObject*> cri_object_ = nullptr;  // the library's; set once, under init_mutex_

  vrn::CMutexUtil init_mutex_;
  uint64_t last_init_tick_ GUARDED_BY(init_mutex_) = 0;

  vrn::CMutexUtil failure_mutex_;
  std::map<std::string, Failures> failures_ GUARDED_BY(failure_mutex_);
};
