#pragma once

#include "host/api/Monitor.h"
#include "src/data/DataFilter/EventFields.h"
#include "src/data/DataFilter/FilterMeter.h"
#include "src/data/DataFilter/ProcRuleMgr.h"

// The filter's numbers under their metric names. Those that are 0 are left out, and what counts
// occurrences starts again from 0.

namespace kata {

void CollectMeterMetrics(EventKind kind, FilterMeter* meter, IMtInfo::Metrics* metrics);
void CollectRuleMetrics(CProcChainRuleMgr* manager, IMtInfo::Metrics* metrics);

}  // namespace kata
