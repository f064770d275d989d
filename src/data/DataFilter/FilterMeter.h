#pragma once

#include <atomic>
#include <cstdint>

#include "host/api/Locks.h"

namespace kata {

// What became of an event: it passed, or this rule filtered it.
enum class FilterResult { kPassed = 0, kMerge = 1, kProfile = 2, kStatic = 3 };

struct FilterCounters {
  uint64_t total_count = 0;
  uint64_t merge_count = 0;
  uint64_t profile_count = 0;
  uint64_t static_count = 0;
  uint64_t total_length = 0;
  uint64_t merge_length = 0;
  uint64_t profile_length = 0;
  uint64_t static_length = 0;
  uint64_t profile_no_ccp_count = 0;
};

// Measures how much of one kind of event the filter catches. The thread that filters the kind
// writes; any thread may read.
class FilterMeter {
 public:
  FilterMeter();

  void AddCounter(FilterResult result, uint64_t length);
  // An event for which the profile rule could build no key.
  void AddNoCcp();
  FilterCounters GetCounters(bool reset);

  // Call after a filtered event has been counted.
  void UpdateWorkTime();
  // Seconds from construction to the first filtered event, and to the first moment at which most
  // of the bytes since the last reset were filtered. Negative until then.
  int64_t first_work_time() const { return first_work_time_; }
  int64_t work_time() const { return work_time_; }

 private:
  static constexpr int64_t kNotYet = -1;

  const int64_t creation_time_;
  std::atomic<int64_t> first_work_time_ = kNotYet;
  std::atomic<int64_t> work_time_ = kNotYet;

  vrn::CMutexUtil lock_;
  FilterCounters counters_ GUARDED_BY(lock_);
};

}  // namespace kata
