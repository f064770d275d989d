#include "src/PodTaskOrder.h"

#include <vector>

#include "framework/ThreadPool.h"

bool PodTaskOrder::Post(const std::string& obj_id, vrn::TaskPtr task) {
  {
    vrn::MutexLock hold(mutex_);
    lanes_[obj_id].tasks.push_back(std::move(task));
  }
  auto runner = vrn::NewTask<vrn::MemberRefFuncTask1<PodTaskOrder, std::string>>(
      &PodTaskOrder::RunPending, this, obj_id);
  return PostTaskToPool(runner);
}

void PodTaskOrder::RunPending(const std::string& obj_id) {
  if (!Claim(obj_id)) return;
  while (const vrn::TaskPtr task = TakeNext(obj_id)) task->Run();
}

void PodTaskOrder::Finish() {
  std::vector<std::string> obj_ids;
  {
    vrn::MutexLock hold(mutex_);
    for (const auto& [obj_id, lane] : lanes_) obj_ids.push_back(obj_id);
  }
  for (const std::string& obj_id : obj_ids) RunPending(obj_id);

  vrn::MutexLock hold(mutex_);
  while (!lanes_.empty()) lane_removed_.Wait(mutex_, vrn::ConditionVariable::kNoTimeout);
}

bool PodTaskOrder::Claim(const std::string& obj_id) {
  vrn::MutexLock hold(mutex_);
  const auto lane = lanes_.find(obj_id);
  return lane != lanes_.end() && !std::exchange(lane->second.claimed, true);
}

vrn::TaskPtr PodTaskOrder::TakeNext(const std::string& obj_id) {
  vrn::MutexLock hold(mutex_);
  std::deque<vrn::TaskPtr>& tasks = lanes_[obj_id].tasks;
  if (tasks.empty()) {
    lanes_.erase(obj_id);
    lane_removed_.Broadcast();
    return nullptr;
  }
  vrn::TaskPtr task = std::move(tasks.front());
  tasks.pop_front();
  return task;
}
