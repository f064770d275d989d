#include "src/data/DataFilter/FilterMetrics.h"

namespace kata {
namespace {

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

constexpr PerKind<const char*> kFirstWorkTimeNames = {
    {"kata_proc_first_work_time", "kata_conn_first_work_time", "kata_procfile_first_work_time"}};
constexpr PerKind<const char*> kWorkTimeNames = {
    {"kata_proc_work_time", "kata_conn_work_time", "kata_procfile_work_time"}};

struct RuleMetric {
  const char* name;
  uint32_t (CProcChainRuleMgr::*read)();
};

constexpr RuleMetric kRuleMetrics[] = {
    {"kata_proc_merge_cache_count", &CProcChainRuleMgr::GetProcMergeCacheCount},
    {"kata_connect_merge_cache_count", &CProcChainRuleMgr::GetConnMergeCacheCount},
    {"kata_procfile_merge_cache_count", &CProcChainRuleMgr::GetProcFileMergeCacheCount},
    {"kata_proc_profile_cache_count", &CProcChainRuleMgr::GetProcProfileCacheCount},
    {"kata_connect_profile_cache_count", &CProcChainRuleMgr::GetConnProfileCacheCount},
    {"kata_procfile_profile_cache_count", &CProcChainRuleMgr::GetProcFileProfileCacheCount},
    {"kata_proc_profile_cache_limit", &CProcChainRuleMgr::TakeProcProfileCacheLimit},
    {"kata_connect_profile_cache_limit", &CProcChainRuleMgr::TakeConnProfileCacheLimit},
    {"kata_procfile_profile_cache_limit", &CProcChainRuleMgr::TakeProcFileProfileCacheLimit},
    {"kata_proc_profile_cpf_cache_limit", &CProcChainRuleMgr::TakeProcProfileCpfCacheLimit},
    {"kata_connect_profile_cpf_cache_limit", &CProcChainRuleMgr::TakeConnProfileCpfCacheLimit},
    {"kata_procfile_profile_cpf_cache_limit", &CProcChainRuleMgr::TakeProcFileProfileCpfCacheLimit},
};

template <class Number>
void AddIfPositive(const char* name, Number value, IMtInfo::Metrics* metrics) {
  if (value > 0) metrics->try_emplace(name, std::to_string(value));
}

}  // namespace

void CollectMeterMetrics(EventKind kind, FilterMeter* meter, IMtInfo::Metrics* metrics) {
  const FilterCounters counters = meter->GetCounters(true);
  for (const auto& [counter, names] : kCounterMetrics) {
    AddIfPositive(names[kind], counters.*counter, metrics);
  }
  AddIfPositive(kFirstWorkTimeNames[kind], meter->first_work_time(), metrics);
  AddIfPositive(kWorkTimeNames[kind], meter->work_time(), metrics);
}

void CollectRuleMetrics(CProcChainRuleMgr* manager, IMtInfo::Metrics* metrics) {
  for (const auto& [name, read] : kRuleMetrics) AddIfPositive(name, (manager->*read)(), metrics);
}

}  // namespace kata
