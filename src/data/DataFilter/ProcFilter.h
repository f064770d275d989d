#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Timer.h"
#include "host/api/Locks.h"
#include "src/common/MonitorRegistration.h"
#include "src/common/Singleton.h"
#include "src/data/DataFilter/EventFields.h"
#include "src/data/DataFilter/FilterMeter.h"
#include "src/data/DataFilter/FilterStatistics.h"

namespace kata {

class CProcChainRuleMgr;
class EventView;

// The event pipeline's one way to the process-chain rules: static whitelist, automatic merge and
// learned profile, asked in this order. The filter decides and its callers act. It also keeps the
// rules in step with their file.
//
// The pipeline creates and releases it, and the rule manager goes with it. Each kind of event is
// filtered by one thread at a time; Init belongs to the event loop; all else is for any thread.
class CProcFilter final : public CSingleton<CProcFilter>, public IMonitorInfo, public IMtInfo {
 public:
  // What a caller does with a filtered event. At a negative level it sends the event as it is.
  static constexpr int32_t kLevelOff = 0;    // nothing is filtered
  static constexpr int32_t kLevelBlank = 1;  // sends it with "N/A" for "cmd_chain" and "CCP"
  static constexpr int32_t kLevelDrop = 2;

  CProcFilter();
  ~CProcFilter() override;

  // Loads the rule file and starts to watch it. May be called again; what was learned stays.
  bool Init();
  // Ends the reloads and the metrics. Filtering goes on with the rules in memory.
  void Stop();

  // The switches. They may be set before Init.
  void SetBasicFilter(bool on) { basic_filter_ = on; }
  void SetLevel(int32_t level) { level_ = level; }
  void SetProfileMode(int32_t mode);
  void SetStatisticLevel(int32_t level) { statistic_level_ = level; }
  void SetOpenFilterData(int32_t value) { open_filter_data_ = value; }

  // At most kLevelDrop.
  int32_t GetLevel() const;

  // Each answers whether a rule filtered the event; `length` is its size, for the metrics.
  //
  // `*mark` becomes the letter of the last rule that was asked and the number that the rule gave;
  // when none was asked, "0" is appended to it. Only the profile rule writes `*ccp`, its key, and
  // `*log_match`: pass them empty and false.
  bool FilterProc(std::string* mark, std::string* ccp, bool* log_match, const ProcFields& fields,
                  int32_t length);
  bool FilterConnect(std::string* mark, std::string* ccp, bool* log_match, const ConnFields& fields,
                     int32_t length);
  bool FilterProcFile(std::string* mark, std::string* ccp, bool* log_match,
                      const ProcFileFields& fields, int32_t length);

  std::string GetMonitorInfo() override;
  bool GetMtInfo(Metrics* metrics) override;

 private:
  // Statistics levels. Any higher one also counts the events that the server receives anyway.
  static constexpr int32_t kStatisticsOff = 0;
  static constexpr int32_t kStatisticsOfDropped = 1;

  struct Verdict;
  struct RuleMgrReleaser {
    void operator()(CProcChainRuleMgr* manager) const;
  };

  bool InitRuleManager();
  bool LoadRules();
  bool LoadRuleFileIfChanged();
  bool StartRuleTimer();
  void StopRuleTimer();
  void OnRuleTimer();

  bool Filter(EventKind kind, const EventView& event, std::string_view event_time, int32_t length,
              Verdict verdict);
  FilterResult AskRules(EventKind kind, const EventView& event, Verdict* verdict);
  bool CollectsStatistics() const;

  std::atomic<bool> basic_filter_ = true;
  std::atomic<int32_t> level_ = kLevelBlank;
  std::atomic<int32_t> statistic_level_ = kStatisticsOfDropped;
  std::atomic<int32_t> open_filter_data_ = 0;  // nothing acts on it
  std::atomic<bool> rules_loaded_ = false;

  PerKind<FilterMeter> meters_;
  PerKind<FilterStatistics> statistics_;

  vrn::CMutexUtil mode_lock_;
  std::optional<int32_t> profile_mode_ GUARDED_BY(mode_lock_);

  // The event loop's.
  std::string rule_path_;
  std::optional<int64_t> rule_file_time_;  // as of the last successful load
  // Outlives the timer and the registration, whose callbacks use the manager.
  std::unique_ptr<CProcChainRuleMgr, RuleMgrReleaser> own_rule_manager_;

  vrn::CMutexUtil timer_lock_;
  bool timer_running_ GUARDED_BY(timer_lock_) = false;
  Timer rule_timer_;

  MonitorRegistration registration_{this, this};
};

}  // namespace kata
