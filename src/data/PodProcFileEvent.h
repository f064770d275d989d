#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "host/api/Locks.h"
#include "host/api/ThreadUtil.h"
#include "host/api/TimeUtil.h"
#include "src/common/Format.h"
#include "src/common/IPodDataContext.h"
#include "src/common/MonitorRegistration.h"
#include "src/common/Singleton.h"
#include "src/data/FileEventMessage.h"
#include "src/data/Stepping.h"

// Turns the pods' file opens into a bounded stream of file events. Each is held for half a minute,
// in which its repeats are dropped, and is then reported by this object's own thread. Process-wide;
// any thread, except where an operation says otherwise.
class PodProcFileEvent final : public CSingleton<PodProcFileEvent>,
                               public vrn::CThreadUtil,
                               public IMonitorInfo,
                               public IMtInfo {
 public:
  ~PodProcFileEvent() override { Stop(); }

  // Whether it runs now. One thread at a time calls this and Stop.
  bool Start(Stepping stepping = Stepping::kOwnThread);
  // Waits for the thread to end. The pending events go with the object.
  void Stop();

  // Takes note of one pod's switch; `pod` is any address that is that pod's own. The aggregator is
  // on from now if any pod that it has not forgotten wants it. While it is off, it neither takes
  // nor reports events. Never waits for long.
  void SetEnable(const void* pod, bool enable);
  // Turns nothing off, so that the last events of a pod that ended are still reported.
  void ForgetPod(const void* pod);

  void AddFileEvent(const PodIdInfo& pod, uint32_t pid, int32_t dfd, uint32_t flag,
                    std::string_view path);

  // One loop of the thread: reports what is due, and answers how many milliseconds to sleep.
  uint64_t RunOnce();

  static uint64_t MakeEventKey(std::string_view pod_id, uint32_t pid, uint32_t flag,
                               std::string_view path);

  void SetDailyLimitForTesting(uint32_t limit) { daily_limit_ = limit; }

  std::string GetMonitorInfo() override;
  bool GetMtInfo(Metrics* metrics) override;

 private:
  // Opens are dropped once a count is above its limit.
  static constexpr size_t kPendingLimit = 16384;
  static constexpr uint32_t kDailyLimit = 800000;

  // What makes an open the repeat of another. It refers to the texts that it was made from.
  struct Identity {
    struct Hash {
      size_t operator()(const Identity& identity) const;
    };

    Identity(std::string_view pod_id, uint32_t pid, uint32_t flag, std::string_view path);
    explicit Identity(const ProcFileEventData& event)
        : Identity(event.pod_id, event.pid, event.flag, event.path) {}
    bool operator==(const Identity&) const = default;

    uint64_t key;
    uint32_t pid;
    uint32_t flag;
    std::string_view pod_id;
    std::string_view path;
  };

  void run() override { ReportThread(); }
  void ReportThread();

  // An event that has only its time stamp yet; nothing for a repeat, or when too many are pending.
  std::optional<ProcFileEventData> Admit(const Identity& open);
  void TickSecond() REQUIRES(mutex_);
  bool DropIfFull() REQUIRES(mutex_);

  // The report thread's steps. Only it removes events, so the oldest stays put while it is built.
  void RollDayOver();
  size_t CountDue(size_t limit);
  size_t SendEvents(size_t limit);
  const ProcFileEventData* OldestEvent();
  void ReapEvent();

  std::atomic<bool> running_ = false;
  std::atomic<bool> enabled_ = false;
  std::atomic<uint32_t> daily_limit_ = kDailyLimit;
  std::atomic<uint32_t> daily_count_ = 0;

  vrn::CMutexUtil pods_lock_;
  std::set<const void*> enabling_pods_ GUARDED_BY(pods_lock_);

  vrn::CMutexUtil mutex_;
  std::deque<ProcFileEventData> pending_list_ GUARDED_BY(mutex_);            // oldest first
  std::unordered_set<Identity, Identity::Hash> pending_ GUARDED_BY(mutex_);  // of the same events

  uint64_t last_second_refresh_ GUARDED_BY(mutex_) = vrn::CGetTickClock::GetClock();
  int64_t current_second_ GUARDED_BY(mutex_) = NowSeconds();
  uint32_t second_seq_ GUARDED_BY(mutex_) = 0;
  uint64_t day_start_ GUARDED_BY(mutex_) = vrn::CGetTickClock::GetClock();
  int64_t last_drop_log_second_ GUARDED_BY(mutex_) = 0;
  // Since the last metrics report.
  uint64_t accepted_count_ GUARDED_BY(mutex_) = 0;
  uint64_t drop_count_ GUARDED_BY(mutex_) = 0;

  MonitorRegistration registration_{this, this};
};
