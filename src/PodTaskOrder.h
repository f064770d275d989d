#pragma once

#include <deque>
#include <map>
#include <string>

#include "framework/Mutex.h"
#include "framework/Task.h"

// Runs the pods' start and stop tasks on the pool. Tasks of one object id run in the order in which
// they were added, also those of different pods that have had the id in turn; a slow one holds up
// no other id. Any thread.
class PodTaskOrder final : public vrn::RefCounted {
 public:
  // False when the pool refuses. The task is kept all the same, and the caller calls RunPending.
  [[nodiscard]] bool Post(const std::string& obj_id, vrn::TaskPtr task);
  // Runs the id's tasks on this thread, unless another thread is at it.
  void RunPending(const std::string& obj_id);
  // Returns when every task has run, without depending on a pool that may be busy.
  void Finish();

 private:
  struct Lane {
    std::deque<vrn::TaskPtr> tasks;
    bool claimed = false;
  };

  bool Claim(const std::string& obj_id);
  // Empty when the lane has run dry, which removes it.
  vrn::TaskPtr TakeNext(const std::string& obj_id);

  vrn::Mutex mutex_;
  vrn::ConditionVariable lane_removed_;
  std::map<std::string, Lane> lanes_ GUARDED_BY(mutex_);
};
