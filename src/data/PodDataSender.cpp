#include "src/data/PodDataSender.h"

#include <algorithm>

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "host/api/ToolUtil.h"
#include "src/common/Format.h"
#include "src/data/DataFilter/ProcFilter.h"
#include "src/data/PodProcInfoMan.h"

namespace {

constexpr size_t kPumpBatch = 200;
constexpr size_t kPendingNetBatch = 200;
// A small backlog is built once more than this has passed since the last pass.
constexpr uint64_t kBuildPauseSeconds = 1;
constexpr uint64_t kSendPeriodMs = 1000;

constexpr uint64_t kLoopsPerPaceCheck = 10;
constexpr int64_t kPaceCheckSeconds = 5;
constexpr int kQuietChecksToSlowDown = 3;
constexpr uint64_t kMinSleepMs = 1;
constexpr uint64_t kMaxSleepMs = 200;
constexpr uint64_t kFasterPercent = 80;
constexpr uint64_t kSlowerPercent = 125;

uint64_t Scale(uint64_t value, uint64_t percent) { return value * percent / 100; }

void ConfigureFilter(const PodConfig& config) {
  kata::CProcFilter* filter = kata::CProcFilter::GetInstance();
  if (!filter) return;
  filter->SetBasicFilter(config.GetBool(PodConfig::kBasicFilter));
  filter->SetLevel(config.GetInt(PodConfig::kProcFilter));
  filter->SetProfileMode(config.GetInt(PodConfig::kProcFilterMethod));
  filter->SetStatisticLevel(config.GetInt(PodConfig::kProcFilterStatistic));
  filter->SetOpenFilterData(config.GetInt(PodConfig::kOpenFilterData));
}

}  // namespace

PodDataSender::PodDataSender()
    // In the order of MessageKind.
    : queues_{MessageQueue({"T_MSG_PROC", MsgPriority::kMedium, true}),
              MessageQueue({"T_MSG_BIN_INFO", MsgPriority::kNormal, false}),
              MessageQueue({"T_MSG_NETSTAT", MsgPriority::kNormal, true}),
              MessageQueue({"T_MSG_FILE_INFO", MsgPriority::kNormal, false}),
              MessageQueue({"T_MSG_FILE_EVENT", MsgPriority::kNormal, true}),
              MessageQueue({"T_MSG_WEB_FILE_INFO", MsgPriority::kNormal, false})} {}

PodDataSender::~PodDataSender() { Stop(); }

bool PodDataSender::Init(const vrn::scoped_refptr<PodConfig>& config, Stepping stepping) {
  if (started_) return true;
  for (const std::string_view key : {kProcOverflowKey, kNetOverflowKey, kDropMsgKey}) {
    SetException(key, 0);
  }
  OnConfigChanged(config);
  hour_budget_ = hour_limit_;
  pace_.last_check = NowSeconds();

  started_ = true;
  if (stepping == Stepping::kOwnThread) {
    startThread();
    started_ = IsThreadRunning();
  }
  return started_;
}

void PodDataSender::Stop() {
  started_ = false;
  waitForThreadFinish();
}

void PodDataSender::OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config) {
  if (!config) return;
  const bool enabled =
      config->GetBool(PodConfig::kVexaSafe) && !config->GetBool(PodConfig::kStopMonitor);
  enabled_ = enabled;
  hour_limit_ = config->GetInt(PodConfig::kMsgCountPerHour);
  rate_count_ = config->GetInt(PodConfig::kMsgRateCount);
  rate_bytes_ = config->GetInt(PodConfig::kMsgRateBytes);
  if (const int32_t limit = config->GetInt(PodConfig::kSendCacheLimit); limit > 0) {
    send_cache_limit_ = limit;
  }
  proc_chain_ = config->GetBool(PodConfig::kProcChain);
  ConfigureFilter(*config);

  const MessageQueue::Limits limits{.max_msg_size = config->GetInt(PodConfig::kMaxMsgSize),
                                    .max_items = config->GetInt(PodConfig::kMaxMsgItem),
                                    .max_count = config->GetInt(PodConfig::kMaxMsgQueueCount),
                                    .max_bytes = config->GetInt(PodConfig::kMaxQueueSize)};
  max_msg_size_ = limits.max_msg_size;
  for (MessageQueue& queue : queues_) {
    queue.SetEnabled(enabled);
    queue.SetLimits(limits);
  }
  VRN_LOG(kInfo,
          "PodDataSender OnConfigChanged, enable:%d max_send_per_hour:%d send_rate_count:%d "
          "send_rate_bytes:%d max_msg_size:%d max_msg_item_count:%d max_queue_item:%d "
          "max_queue_size:%d",
          enabled, hour_limit_.load(), rate_count_.load(), rate_bytes_.load(), limits.max_msg_size,
          limits.max_items, limits.max_count, limits.max_bytes);
}

void PodDataSender::SenderThread() {
  VRN_LOG_PLAIN(kInfo, "Kata Data Sender thread start.");
  SetThreadName("kata_data_sender");
  while (started_) {
    vrn::CToolUtil::msleep(NextSleepMs());
    RunOnce();
  }
  VRN_LOG_PLAIN(kInfo, "Kata Data Sender thread end.");
}

uint64_t PodDataSender::NextSleepMs() {
  if (++pace_.loops % kLoopsPerPaceCheck == 0) AdaptSleep();
  return pace_.sleep_ms;
}

void PodDataSender::AdaptSleep() {
  const int64_t now = NowSeconds();
  if (now - pace_.last_check < kPaceCheckSeconds) return;
  pace_.last_check = now;

  const size_t proc_count = proc_count_;
  const size_t net_count = net_count_;
  if (proc_count > pace_.proc_count || net_count > pace_.net_count) {
    pace_.sleep_ms = std::max(kMinSleepMs, Scale(pace_.sleep_ms, kFasterPercent));
    pace_.quiet_checks = 0;
  } else if (++pace_.quiet_checks == kQuietChecksToSlowDown) {
    // The added millisecond lets even the shortest sleep grow.
    pace_.sleep_ms = std::min(kMaxSleepMs, Scale(pace_.sleep_ms, kSlowerPercent)) + 1;
    pace_.quiet_checks = 0;
  }
  pace_.proc_count = proc_count;
  pace_.net_count = net_count;
}

void PodDataSender::RunOnce() {
  const auto build_is_due = [](size_t backlog, int64_t last_build) {
    return backlog > kBuildBatch || SecondsSince(last_build) > kBuildPauseSeconds;
  };

  if (PodProcInfoMan* table = PodProcInfoMan::GetInstance()) table->FillProcItems(kPumpBatch);
  if (proc_count_ > 0 && build_is_due(proc_count_, last_proc_build_)) BuildProcMessages();
  MovePendingNetItems(kPendingNetBatch);
  if (HasReadyNetItems() && build_is_due(net_count_, last_net_build_)) BuildNetMessages();

  const uint64_t tick = vrn::CGetTickClock::GetClock();
  if (tick - last_timer_tick_ > kSendPeriodMs) {
    last_timer_tick_ = tick;
    OnSendMessageTimer();
  }
}

std::string PodDataSender::GetMonitorInfo() {
  return vrn::CStringUtil::strprintf("KataDataSender==>SendProcList:%zu SendNetList:%zu",
                                     proc_count_.load(), net_count_.load());
}

bool PodDataSender::GetMtInfo(Metrics* metrics) {
  if (!started_) return true;
  const auto report = [metrics](const char* name, std::atomic<uint64_t>& counter) {
    metrics->emplace(name, std::to_string(counter.exchange(0)));
  };
  report("kata_tcp_send_count", net_counters_.accepted);
  report("kata_tcp_list_drop", net_counters_.dropped);
  report("kata_tcp_valid_send", net_counters_.with_executable);
  report("kata_proc_send_count", proc_counters_.accepted);
  report("kata_proc_list_drop", proc_counters_.dropped);
  report("kata_proc_valid_send", proc_counters_.with_executable);
  return true;
}
