#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "src/data/DataFilter/EventFields.h"

namespace kata {

// Counts the filtered events of one kind by mark and by ten-minute span, and reports them to the
// server. It has no timer and no lock: all happens on the thread that filters the kind.
class FilterStatistics {
 public:
  explicit FilterStatistics(EventKind kind);

  // Counts one event, and sends the report when it is due.
  void RecordFilterStatistic(std::string_view event_time, const std::string& mark);

  // Any thread.
  size_t mark_count() const { return mark_count_; }

 private:
  using Buckets = std::map<std::string, int64_t, std::less<>>;
  using Marks = std::map<std::string, Buckets>;

  bool HasRoomFor(const std::string& mark, std::string_view bucket) const;
  void AddStatistic(const std::string& mark, std::string_view bucket);
  Marks TakeStatistics();
  void ReportFilterCount(const Marks& marks) const;

  const EventKind kind_;
  Marks marks_;
  std::atomic<size_t> mark_count_ = 0;
  int64_t next_report_time_ = 0;  // 0 until the first event
};

}  // namespace kata
