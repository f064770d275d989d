#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <optional>
#include <string>

#include "host/api/ThreadUtil.h"
#include "src/common/MonitorRegistration.h"
#include "src/common/PodConfig.h"
#include "src/common/Singleton.h"
#include "src/data/MessageQueue.h"
#include "src/data/NetItem.h"
#include "src/data/Stepping.h"

// The sender's queues, one for each message type.
enum class MessageKind {
  kProc = 0,
  kBinInfo = 1,
  kNetstat = 2,
  kFileInfo = 3,
  kFileEvent = 4,
  kWebFileInfo = 5,
};

// The way out for every event and file report. Its thread pumps the process table, turns finished
// processes and connections into items, and sends the queues within the configured rates.
// Process-wide; any thread, except where an operation says otherwise.
class PodDataSender final : public CSingleton<PodDataSender>,
                            public vrn::CThreadUtil,
                            public IMonitorInfo,
                            public IMtInfo {
 public:
  // Of the process list, and of the two connection lists together.
  static constexpr size_t kListLimit = 20000;

  PodDataSender();
  ~PodDataSender() override;

  // Applies the configuration and starts the thread, unless that has been done. False when the
  // thread cannot be started. One thread at a time calls this and Stop.
  bool Init(const vrn::scoped_refptr<PodConfig>& config, Stepping stepping = Stepping::kOwnThread);
  // Waits for the thread to end.
  void Stop();
  // Also passes the filter its switches. An empty configuration is ignored.
  void OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config);
  size_t GetSendCacheLimit() const { return send_cache_limit_; }

  // The largest item that a message can carry.
  size_t MaxItemSize() const { return std::max(max_msg_size_.load(), 0); }
  // Queues one JSON object for the pod. False when sending is off, the item is empty or too large,
  // or the queue is full.
  bool PushMessageItem(MessageKind kind, std::string_view obj_id, std::string payload);
  // What does not fit into its list is dropped and counted.
  void PushProcItem(ProcRef record);
  void PushNetItem(NetItem item);

  // One loop of the thread: it sleeps for NextSleepMs, then calls RunOnce. Sender thread.
  uint64_t NextSleepMs();
  void RunOnce();
  // One turn of sending, which RunOnce takes once a second. Sender thread.
  void OnSendMessageTimer();

  std::string GetMonitorInfo() override;
  bool GetMtInfo(Metrics* metrics) override;

 private:
  static constexpr size_t kQueueCount = 6;
  // A build pass ends after this many events, or once their texts exceed the budget.
  static constexpr size_t kBuildBatch = 128;
  static constexpr size_t kBuildBudget = 40960;

  // Since the last metrics report.
  struct EventCounters {
    std::atomic<uint64_t> accepted = 0;
    std::atomic<uint64_t> dropped = 0;
    std::atomic<uint64_t> with_executable = 0;
  };

  // How the thread's sleep follows the load.
  struct Pace {
    uint64_t sleep_ms = 100;
    uint64_t loops = 0;
    int64_t last_check = 0;
    int quiet_checks = 0;
    // At the last check.
    size_t proc_count = 0;
    size_t net_count = 0;
  };

  static constexpr std::string_view kProcOverflowKey = "kata_proc_tx_overflow";
  static constexpr std::string_view kNetOverflowKey = "kata_net_tx_overflow";

  void run() override { SenderThread(); }
  void SenderThread();
  void AdaptSleep();

  // The item lists (SenderLists.cpp).
  ProcRef TakeProcItem();
  std::optional<NetItem> TakeNetItem();
  bool HasReadyNetItems();
  void MovePendingNetItems(size_t limit);
  std::list<NetItem> TakePendingNetItems(size_t limit);
  static void FindMissingProcess(NetItem* item);

  // The two messages (ProcMessage.cpp, NetMessage.cpp). Building one answers what it has cost of
  // the pass's budget.
  void BuildProcMessages();
  size_t BuildProcMessage(const ProcRef& record);
  void BuildNetMessages();
  size_t BuildNetMessage(const NetItem& item);
  void EnsureCmdChain(const ProcRef& record) const;

  std::atomic<bool> started_ = false;

  // From the configuration.
  std::atomic<bool> enabled_ = true;
  std::atomic<bool> proc_chain_ = false;
  std::atomic<size_t> send_cache_limit_ = kListLimit;
  std::atomic<int32_t> max_msg_size_ = MessageQueue::Limits().max_msg_size;
  std::atomic<int32_t> rate_count_ = 0;
  std::atomic<int32_t> rate_bytes_ = 0;
  std::atomic<int32_t> hour_limit_ = 10000;

  vrn::CMutexUtil proc_lock_;
  std::deque<ProcRef> proc_list_ GUARDED_BY(proc_lock_);
  std::atomic<size_t> proc_count_ = 0;
  EventCounters proc_counters_;

  vrn::CMutexUtil net_lock_;
  std::list<NetItem> ready_net_list_ GUARDED_BY(net_lock_);
  std::list<NetItem> pending_net_list_ GUARDED_BY(net_lock_);  // waiting for their process
  std::atomic<size_t> net_count_ = 0;
  EventCounters net_counters_;

  std::array<MessageQueue, kQueueCount> queues_;

  // The sender thread's.
  Pace pace_;
  int64_t last_proc_build_ = 0;
  int64_t last_net_build_ = 0;
  int64_t last_move_ = 0;
  uint64_t last_timer_tick_ = 0;
  uint64_t proc_seq_ = 0;
  size_t send_index_ = 0;
  int32_t hour_budget_ = 0;
  uint64_t hour_start_ = 0;

  MonitorRegistration registration_{this, this};
};
