#pragma once

#include <string>

#include "host/api/Locks.h"
#include "src/common/ICRIClient.h"
#include "src/common/IPodService.h"

// The guest's name for its operating system; empty when it has none.
std::string GetOSRelease(IPodService& service);

// Asks the container runtime who a pod is, on the thread pool, and brings the answer back to the
// event loop. The pod instance and the tasks that are under way share it; queries may overlap.
class PodInfoCRIRequest final : public vrn::RefCounted {
 public:
  // What a query that succeeded has learnt.
  struct PodFacts {
    std::string obj_id;           // empty when neither a label nor a collect rule gives one
    std::string previous_obj_id;  // the one that a collect rule replaced
    std::string user_id;
    std::string os_release;
    vrn::scoped_refptr<IPodService> pod_service;  // may be empty
    std::string rule_data;
  };

  struct pod_info_cri_response_t {
    bool ok = false;
    bool not_found = false;
    bool has_error_code = false;
    PodFacts facts;
  };

  class Owner {
   public:
    virtual void OnPodCRIInfo(const pod_info_cri_response_t& response) = 0;

   protected:
    ~Owner() = default;
  };

  explicit PodInfoCRIRequest(Owner* owner) : owner_(owner) {}

  // These two belong to the event loop. A query is not answered when the pool or the loop refuses
  // it, nor after Detach.
  void Post(const std::string& pod_id, vrn::scoped_refptr<ICRIClient> client);
  void Detach() { owner_ = nullptr; }

 private:
  // Travels with its task, so that the next query shares nothing with one that still runs.
  struct Query {
    std::string pod_id;
    vrn::scoped_refptr<ICRIClient> client;
  };

  void Run(const Query& query);
  void AddGuestFacts(const std::string& pod_id, PodFacts* facts);
  void DeliverResponse(const pod_info_cri_response_t& response);

  Owner* owner_;  // the event loop's
  vrn::CMutexUtil lock_;
  vrn::scoped_refptr<IPodService> pod_service_ GUARDED_BY(lock_);  // created once
};
