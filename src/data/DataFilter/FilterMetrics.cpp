/*
 * Turns the meters' counters and the rule caches' numbers into named metrics. Tables pair a
 * pointer to a struct member with one name for each kind, so that a single loop serves all the
 * numbers of a struct. Meter values go straight from the meter to the metrics, while the rule
 * manager's numbers are first gathered into a RuleCacheNumbers and added in a second step.
 */
#include "src/data/DataFilter/FilterMetrics.h"

namespace kata {
namespace {

// A counter is one number in a meter that serves a single kind, so the kind selects only the name.
struct CounterMetric {
  uint64_t FilterCounters::*counter;
  PerKind<const char*> names;
};

constexpr CounterMetric kCounterMetrics[] = {
    {&FilterCounters::total_count,
     {{"kata_proc_filter_total_count", "kata_connect_filter_total_count",
       "kata_procfile_filter_total_count"}}},
    {&FilterCounters::merge_count,
     {{"kata_proc_merge_filter_count", "kata_connect_merge_filter_count",
       "kata_procfile_merge_filter_count"}}},
    {&FilterCounters::profile_count,
     {{"kata_proc_profile_filter_count", "kata_connect_profile_filter_count",
       "kata_procfile_profile_filter_count"}}},
    {&FilterCounters::static_count,
     {{"kata_proc_static_filter_count", "kata_connect_static_filter_count",
       "kata_procfile_static_filter_count"}}},
    {&FilterCounters::total_length,
     {{"kata_proc_filter_total_length", "kata_connect_filter_total_length",
       "kata_procfile_filter_total_length"}}},
    {&FilterCounters::merge_length,
     {{"kata_proc_merge_filter_length", "kata_connect_merge_filter_length",
       "kata_procfile_merge_filter_length"}}},
    {&FilterCounters::profile_length,
     {{"kata_proc_profile_filter_length", "kata_connect_profile_filter_length",
       "kata_procfile_profile_filter_length"}}},
    {&FilterCounters::static_length,
     {{"kata_proc_static_filter_length", "kata_connect_static_filter_length",
       "kata_procfile_static_filter_length"}}},
    {&FilterCounters::profile_no_ccp_count,
     {{"kata_proc_profile_no_ccp_count", "kata_connect_profile_no_ccp_count",
       "kata_procfile_profile_no_ccp_count"}}},
};

// The durations say "conn" where the counters say "connect", so a name cannot be derived from the
// kind.
constexpr PerKind<const char*> kFirstWorkTimeNames = {
    {"kata_proc_first_work_time", "kata_conn_first_work_time", "kata_procfile_first_work_time"}};
constexpr PerKind<const char*> kWorkTimeNames = {
    {"kata_proc_work_time", "kata_conn_work_time", "kata_procfile_work_time"}};

// Here the member itself holds one number for each kind, so the kind selects both the number and
// the name.
struct RuleMetric {
  PerKind<uint32_t> RuleCacheNumbers::*numbers;
  PerKind<const char*> names;
};

constexpr RuleMetric kRuleMetrics[] = {
    {&RuleCacheNumbers::merge_cache_count,
     {{"kata_proc_merge_cache_count", "kata_connect_merge_cache_count",
       "kata_procfile_merge_cache_count"}}},
    {&RuleCacheNumbers::profile_cache_count,
     {{"kata_proc_profile_cache_count", "kata_connect_profile_cache_count",
       "kata_procfile_profile_cache_count"}}},
    {&RuleCacheNumbers::profile_cache_limit,
     {{"kata_proc_profile_cache_limit", "kata_connect_profile_cache_limit",
       "kata_procfile_profile_cache_limit"}}},
    {&RuleCacheNumbers::profile_cpf_cache_limit,
     {{"kata_proc_profile_cpf_cache_limit", "kata_connect_profile_cpf_cache_limit",
       "kata_procfile_profile_cpf_cache_limit"}}},
};

template <class Number>
void AddIfPositive(const char* name, Number value, IMtInfo::Metrics* metrics) {
  // Drops 0 and also the negative value of a duration not yet reached. try_emplace keeps an entry
  // that is already there, so a second value under the same name is ignored.
  if (value > 0) metrics->try_emplace(name, std::to_string(value));
}

}  // namespace

void CollectMeterMetrics(EventKind kind, FilterMeter* meter, IMtInfo::Metrics* metrics) {
  // Reading resets the counters, so each collection covers the time since the last one, and a
  // second one right after it adds no counters. The reset also restarts the share by which the
  // meter sets its work time.
  const FilterCounters counters = meter->GetCounters(true);
  for (const auto& [counter, names] : kCounterMetrics) {
    AddIfPositive(names[kind], counters.*counter, metrics);
  }
  // The durations are not reset: once positive, they are reported at each collection. One that
  // came to less than a full second may be 0 and is then left out.
  AddIfPositive(kFirstWorkTimeNames[kind], meter->first_work_time(), metrics);
  AddIfPositive(kWorkTimeNames[kind], meter->work_time(), metrics);
}

// Each inner list must follow the order of EventKind: process, connect, file event. The numbers
// share one type, so a swap would compile and report them under another kind's name.
RuleCacheNumbers TakeRuleCacheNumbers(CProcChainRuleMgr* manager) {
  return {
      .merge_cache_count = {{manager->GetProcMergeCacheCount(), manager->GetConnMergeCacheCount(),
                             manager->GetProcFileMergeCacheCount()}},
      .profile_cache_count = {{manager->GetProcProfileCacheCount(),
                               manager->GetConnProfileCacheCount(),
                               manager->GetProcFileProfileCacheCount()}},
      .profile_cache_limit = {{manager->TakeProcProfileCacheLimit(),
                               manager->TakeConnProfileCacheLimit(),
                               manager->TakeProcFileProfileCacheLimit()}},
      .profile_cpf_cache_limit = {{manager->TakeProcProfileCpfCacheLimit(),
                                   manager->TakeConnProfileCpfCacheLimit(),
                                   manager->TakeProcFileProfileCpfCacheLimit()}},
  };
}

void AddRuleMetrics(const RuleCacheNumbers& numbers, IMtInfo::Metrics* metrics) {
  for (const auto& [member, names] : kRuleMetrics) {
    for (const EventKind kind : kEventKinds) {
      // The parentheses are needed because [] binds more tightly than .*: the member is chosen
      // first, then the kind's number in it.
      AddIfPositive(names[kind], (numbers.*member)[kind], metrics);
    }
  }
}

}  // namespace kata
