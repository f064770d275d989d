#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vrn {

// The tick clock: milliseconds that never step back.
class CGetTickClock {
 public:
  static uint64_t GetClock();
};

// A moment of the wall clock, in whole seconds.
class CTimeUtil {
 public:
  explicit CTimeUtil(time_t seconds) : seconds_(seconds) {}

  static CTimeUtil GetCurrentDataTime();
  // Milliseconds since the epoch.
  static uint64_t GetMsTime();

  time_t ToTime_t() const { return seconds_; }
  // Local time in a strftime format; empty for a moment beyond the calendar.
  std::string ToString(const char* format) const;
  // Local time in the agent's own form.
  std::string QuickToString() const;

 private:
  time_t seconds_;
};

}  // namespace vrn
