/*
 * Counts events and their bytes by outcome under one lock, and derives two durations from them.
 * AddCounter must run before UpdateWorkTime, which judges the share from the counters as they then
 * stand. A reset clears the counters but not the durations.
 */
#include "src/data/DataFilter/FilterMeter.h"

#include <utility>

#include "src/common/Format.h"

namespace kata {
namespace {

constexpr float kWorkingShare = 0.6f;

double FilteredShare(const FilterCounters& counters) {
  if (counters.total_length == 0) return 0;
  return static_cast<double>(counters.merge_length + counters.profile_length +
                             counters.static_length) /
         static_cast<double>(counters.total_length);
}

}  // namespace

FilterMeter::FilterMeter() : creation_time_(NowSeconds()) {}

void FilterMeter::AddCounter(FilterResult result, uint64_t length) {
  const auto add = [length](uint64_t* count, uint64_t* sum) {
    ++*count;
    *sum += length;
  };
  vrn::CMutexLockUtil hold(lock_);
  add(&counters_.total_count, &counters_.total_length);
  switch (result) {
    case FilterResult::kPassed:
      break;
    case FilterResult::kMerge:
      return add(&counters_.merge_count, &counters_.merge_length);
    case FilterResult::kProfile:
      return add(&counters_.profile_count, &counters_.profile_length);
    case FilterResult::kStatic:
      return add(&counters_.static_count, &counters_.static_length);
  }
}

void FilterMeter::AddNoCcp() {
  vrn::CMutexLockUtil hold(lock_);
  ++counters_.profile_no_ccp_count;
}

FilterCounters FilterMeter::GetCounters(bool reset) {
  vrn::CMutexLockUtil hold(lock_);
  // Copying and clearing happen under the same lock, so no event is lost or counted twice between
  // two readings.
  return reset ? std::exchange(counters_, {}) : counters_;
}

void FilterMeter::UpdateWorkTime() {
  if (first_work_time_ < 0) first_work_time_ = NowSeconds() - creation_time_;
  // Set once, when the share first exceeds the limit: of 1000 bytes, 600 filtered are not enough,
  // 601 are.
  if (work_time_ < 0 && FilteredShare(GetCounters(false)) > kWorkingShare) {
    work_time_ = NowSeconds() - creation_time_;
  }
}

}  // namespace kata
