#pragma once

#include <atomic>
#include <map>
#include <string>

#include "framework/RefCounted.h"
#include "framework/Timer.h"
#include "host/api/Locks.h"

struct PodHeartBeatInfo {
  std::string obj_id;
  std::string user_id;
  std::string address;
  std::string kernel_version;
  std::string os_release;
  std::string calc_pod_uid;
};

// Tells the server once a minute which pods the node runs. The registry starts and stops it on the
// event loop; the pods' supervisors share it and come and go on pool threads.
class PodsHeartBeat final : public vrn::RefCounted {
 public:
  PodsHeartBeat();
  ~PodsHeartBeat() override { Stop(); }

  void Start();
  // Forgets all pods.
  void Stop();

  // Both fail while it is stopped. Adding replaces an item of the same id.
  bool AddPodHeartBeatInfo(const PodHeartBeatInfo& info);
  bool RemovePodHeartBeatInfo(const std::string& obj_id);

 private:
  void OnTimer();
  void OnReport();
  // Empty when there is no pod.
  std::string BuildReport();

  std::atomic<bool> started_ = false;  // changed under lock_
  uint64_t last_report_tick_ = 0;      // event loop only

  vrn::CMutexUtil lock_;
  std::map<std::string, PodHeartBeatInfo> items_ GUARDED_BY(lock_);
  uint64_t last_send_ms_ GUARDED_BY(lock_) = 0;

  Timer timer_;
};
