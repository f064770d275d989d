#pragma once

#include <cstdint>

#include "host/api/Monitor.h"
#include "src/data/DataFilter/EventFields.h"
#include "src/data/DataFilter/FilterMeter.h"
#include "src/data/DataFilter/ProcRuleMgr.h"

// The filter's numbers under their metric names. Those that are 0 are left out, and what counts
// occurrences starts again from 0.

namespace kata {

void CollectMeterMetrics(EventKind kind, FilterMeter* meter, IMtInfo::Metrics* metrics);

// What the rule manager tells of its rules' caches: their sizes, and how often they overflowed
// since it was last asked.
struct RuleCacheNumbers {
  PerKind<uint32_t> merge_cache_count;
  PerKind<uint32_t> profile_cache_count;
  PerKind<uint32_t> profile_cache_limit;
  PerKind<uint32_t> profile_cpf_cache_limit;
};
RuleCacheNumbers TakeRuleCacheNumbers(CProcChainRuleMgr* manager);
void AddRuleMetrics(const RuleCacheNumbers& numbers, IMtInfo::Metrics* metrics);

}  // namespace kata
