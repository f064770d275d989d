/*
 * Runs each process, connection or file event through the static, merge and profile rules of the
 * shared rule manager, and reports the outcome as a boolean, a mark, a ccp and a log-match flag.
 * Init starts a timer, prepares the manager and loads the rule file; after that, each tick reloads
 * the file if its modification time has changed. The three public filter calls differ only in
 * kind, fields and time, and meet in Filter, which asks the rules, composes the mark and feeds the
 * meters and statistics. Separate locks guard the timer state and the profile mode.
 */
#include "src/data/DataFilter/ProcFilter.h"

#include <algorithm>

#include "host/api/FileUtil.h"
#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "host/api/ToolUtil.h"
#include "src/data/DataFilter/FilterMetrics.h"
#include "src/data/DataFilter/ProcRuleMgr.h"

namespace kata {
namespace {

using Manager = CProcChainRuleMgr;

constexpr int kReloadPeriodMs = 300'000;

// The rules that a kind of event goes through.
struct Stages {
  decltype(&Manager::MatchProcStatic) match_static;
  decltype(&Manager::MatchProcMerge) match_merge;  // file events are never merged
  decltype(&Manager::MatchProcProfile) match_profile;
};

// A row is picked by the event's kind, so the rows must stay in the order of the kinds.
constexpr PerKind<Stages> kStages = {{
    {&Manager::MatchProcStatic, &Manager::MatchProcMerge, &Manager::MatchProcProfile},
    {&Manager::MatchConnStatic, &Manager::MatchConnMerge, &Manager::MatchConnProfile},
    {&Manager::MatchProcFileStatic, nullptr, &Manager::MatchProcFileProfile},
}};

char LetterOf(FilterResult result) {
  if (result == FilterResult::kStatic) return 'S';
  // An event that passes has got as far as the profile rule.
  return result == FilterResult::kMerge ? 'B' : 'P';
}

}  // namespace

// The caller's outputs, and the number that goes into the mark.
struct CProcFilter::Verdict {
  std::string* mark;
  std::string* ccp;
  bool* log_match;
  uint64_t id = 0;
};

// The manager is a shared instance, so it is given back through its own Release and not deleted
// through the pointer.
void CProcFilter::RuleMgrReleaser::operator()(Manager* /*manager*/) const { Manager::Release(); }

CProcFilter::CProcFilter()
    : statistics_{{FilterStatistics(EventKind::kProc), FilterStatistics(EventKind::kConn),
                   FilterStatistics(EventKind::kProcFile)}},
      rule_timer_([](void* self, intptr_t) { static_cast<CProcFilter*>(self)->OnRuleTimer(); },
                  this) {}

CProcFilter::~CProcFilter() = default;

bool CProcFilter::Init() {
  rule_path_ = vrn::CToolUtil::GetApplicationDirPath() + "/rule/procchain.data";
  const bool loaded = LoadRules();
  // Set only after the first load is complete: until then a timer tick rearms itself but leaves
  // the rule file alone. If any step fails, the timer that LoadRules started is stopped again.
  rules_loaded_ = loaded;
  if (!loaded) StopRuleTimer();
  return loaded;
}

void CProcFilter::Stop() {
  StopRuleTimer();
  rules_loaded_ = false;
}

void CProcFilter::SetProfileMode(int32_t mode) {
  vrn::CMutexLockUtil hold(mode_lock_);
  // The mode is remembered even when there is no manager yet, and InitRuleManager passes it on
  // later. The lock spans both steps, so a start on another thread cannot put an older mode over
  // this one.
  profile_mode_ = mode;
  if (Manager* manager = Manager::GetInstance()) manager->SetProfileMode(mode);
}

// A higher stored level acts as kLevelDrop here, while GetMtInfo reports the stored number as it
// is.
int32_t CProcFilter::GetLevel() const { return std::min(level_.load(), kLevelDrop); }

bool CProcFilter::LoadRules() {
  if (!StartRuleTimer()) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain rule timer register fail");
    return false;
  }
  if (!InitRuleManager()) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain rule init fail");
    return false;
  }
  if (!LoadRuleFileIfChanged()) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain rule load fail.");
    return false;
  }
  VRN_LOG_PLAIN(kInfo, "kata load proc chain rule ok.");
  return true;
}

bool CProcFilter::InitRuleManager() {
  // Only the filter that creates the manager owns it; one that finds an instance uses it without
  // releasing it.
  if (!Manager::GetInstance()) own_rule_manager_.reset(Manager::CreateInstance());
  Manager* manager = Manager::GetInstance();
  if (!manager->Init()) return false;

  // The switches arrive before there are rules to take the mode.
  vrn::CMutexLockUtil hold(mode_lock_);
  if (profile_mode_) manager->SetProfileMode(*profile_mode_);
  return true;
}

bool CProcFilter::LoadRuleFileIfChanged() {
  const vrn::CFileInfo file(rule_path_);
  if (!file.exists()) {
    VRN_LOG(kError, "kata proc filter rule path not exists:%s", rule_path_.c_str());
    return false;
  }
  const int64_t modified = file.GetFileModifyTime().ToTime_t();
  // An unchanged file counts as success. The comparison is for equality, so a file replaced by one
  // with an earlier time is loaded too.
  if (modified == rule_file_time_) return true;
  if (!Manager::GetInstance()->LoadRuleFile(rule_path_)) return false;

  // Recorded only after a successful load, so a file that failed is tried again at the next tick.
  rule_file_time_ = modified;
  if (rules_loaded_) {
    VRN_LOG(kInfo, "kata proc chain periodic rule load ok, path:%s", rule_path_.c_str());
  }
  return true;
}

bool CProcFilter::StartRuleTimer() {
  vrn::CMutexLockUtil hold(timer_lock_);
  if (!timer_running_) timer_running_ = rule_timer_.Start(kReloadPeriodMs);
  return timer_running_;
}

void CProcFilter::StopRuleTimer() {
  vrn::CMutexLockUtil hold(timer_lock_);
  if (timer_running_) rule_timer_.Stop();
  timer_running_ = false;
}

void CProcFilter::OnRuleTimer() {
  vrn::CMutexLockUtil hold(timer_lock_);
  // A tick that was already on its way when the timer was stopped ends here, and so does not start
  // it again.
  if (!timer_running_) return;
  if (rules_loaded_ && !LoadRuleFileIfChanged()) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain periodic rule load fail");
  }
  // Started again after the load, so the next 300 seconds count from its end. A failed reload does
  // not stop the cycle.
  timer_running_ = rule_timer_.Start(kReloadPeriodMs);
  if (!timer_running_) VRN_LOG_PLAIN(kError, "kata proc chain rule timer rearm fail");
}

bool CProcFilter::FilterProc(std::string* mark, std::string* ccp, bool* log_match,
                             const ProcFields& fields, int32_t length) {
  return Filter(EventKind::kProc, fields, fields[ProcField::kEventTime], length,
                {mark, ccp, log_match});
}

bool CProcFilter::FilterConnect(std::string* mark, std::string* ccp, bool* log_match,
                                const ConnFields& fields, int32_t length) {
  return Filter(EventKind::kConn, fields, fields[ConnField::kTime], length, {mark, ccp, log_match});
}

bool CProcFilter::FilterProcFile(std::string* mark, std::string* ccp, bool* log_match,
                                 const ProcFileFields& fields, int32_t length) {
  return Filter(EventKind::kProcFile, fields, fields[ProcFileField::kEventTime], length,
                {mark, ccp, log_match});
}

bool CProcFilter::Filter(EventKind kind, const EventView& event, std::string_view event_time,
                         int32_t length, Verdict verdict) {
  FilterResult result = FilterResult::kPassed;
  if (level_ != kLevelOff && Manager::GetInstance()) {
    // The mark becomes a letter and a number: a match of static rule 17 gives "S17", and an event
    // that passes with profile entry 42 gives "P42". With filtering off or no manager, the
    // caller's mark is kept and just gets a 0 appended.
    result = AskRules(kind, event, &verdict);
    *verdict.mark = std::string(1, LetterOf(result));
  }
  *verdict.mark += std::to_string(verdict.id);
  // Passed events are metered too; the work time and the statistics below are for filtered ones
  // alone.
  meters_[kind].AddCounter(result, length + verdict.ccp->size());
  if (result == FilterResult::kPassed) return false;

  meters_[kind].UpdateWorkTime();
  if (CollectsStatistics()) statistics_[kind].RecordFilterStatistic(event_time, *verdict.mark);
  // True means that a rule took the event. Whether the level is kLevelBlank or kLevelDrop makes no
  // difference to this answer.
  return true;
}

FilterResult CProcFilter::AskRules(EventKind kind, const EventView& event, Verdict* verdict) {
  Manager* manager = Manager::GetInstance();
  const Stages& stages = kStages[kind];
  // This switch covers the static and merge rules only; the profile rule is asked either way. The
  // order matters, because an event taken by an earlier rule never reaches the later ones and so
  // does not add to their counts.
  if (basic_filter_) {
    if ((manager->*stages.match_static)(event, &verdict->id)) return FilterResult::kStatic;
    bool is_new = false;  // a new merge index filters like a known one
    if (stages.match_merge && (manager->*stages.match_merge)(event, &verdict->id, &is_new)) {
      return FilterResult::kMerge;
    }
  }
  if ((manager->*stages.match_profile)(event, &verdict->id, verdict->ccp, verdict->log_match)) {
    return FilterResult::kProfile;
  }
  // The profile rule fills the ccp even for events that it lets pass. If it is still empty, given
  // that the caller passed it empty, no key came of the event, and such events are counted
  // separately.
  if (verdict->ccp->empty()) meters_[kind].AddNoCcp();
  return FilterResult::kPassed;
}

bool CProcFilter::CollectsStatistics() const {
  // Both levels are copied first, so all the tests below judge the same values even if a setting
  // changes meanwhile.
  const int32_t statistic_level = statistic_level_;
  const int32_t level = GetLevel();
  // With kStatisticsOfDropped nothing is collected at kLevelBlank; a higher statistic level
  // collects there as well.
  return statistic_level > kStatisticsOff && level != kLevelOff &&
         !(statistic_level == kStatisticsOfDropped && level == kLevelBlank);
}

std::string CProcFilter::GetMonitorInfo() {
  return vrn::CStringUtil::strprintf(
      "CProcFilter_Kata==>ProcFilterCache:%zu,ConnectFilterCache:%zu,ProcFileFilterCache:%zu",
      statistics_[EventKind::kProc].mark_count(), statistics_[EventKind::kConn].mark_count(),
      statistics_[EventKind::kProcFile].mark_count());
}

bool CProcFilter::GetMtInfo(Metrics* metrics) {
  // Before the rules are loaded, and after Stop, the call succeeds without adding anything.
  if (!rules_loaded_) return true;
  for (const EventKind kind : kEventKinds) CollectMeterMetrics(kind, &meters_[kind], metrics);
  // An entry that the caller's map already has under this name is left as it is.
  metrics->try_emplace("kata_proc_filter_level", std::to_string(level_));
  if (Manager* manager = Manager::GetInstance()) {
    AddRuleMetrics(TakeRuleCacheNumbers(manager), metrics);
  }
  return true;
}

}  // namespace kata
