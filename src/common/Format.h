#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/api/TimeUtil.h"

// How values are spelled in outbound messages.

inline constexpr std::string_view kNotAvailable = "N/A";

// The result refers to `text`.
inline std::string_view OrNA(std::string_view text) { return text.empty() ? kNotAvailable : text; }

// Seconds since the epoch.
inline int64_t NowSeconds() { return vrn::CTimeUtil::GetCurrentDataTime().ToTime_t(); }

// A moment that lies ahead, as after the clock was set back, counts as very long ago.
inline uint64_t SecondsSince(int64_t moment) {
  return static_cast<uint64_t>(NowSeconds() - moment);
}

inline std::string FormatDateTime(int64_t seconds) {
  return vrn::CTimeUtil(seconds).ToString("%Y-%m-%d %H:%M:%S");
}

inline std::string FormatQuickTime(int64_t seconds) {
  return vrn::CTimeUtil(seconds).QuickToString();
}
