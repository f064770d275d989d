#include "host/api/TimeUtil.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "host/api/ToolUtil.h"
#include "host/lib/StandIn.h"

namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kNanosecondsPerMs = 1'000'000;
constexpr size_t kMaxTimeTextSize = 128;

std::atomic<standin::Clock*> g_clock = nullptr;

uint64_t ReadMs(clockid_t id) {
  timespec now{};
  clock_gettime(id, &now);
  return static_cast<uint64_t>(now.tv_sec) * kMsPerSecond + now.tv_nsec / kNanosecondsPerMs;
}

}  // namespace

void standin::SetClock(Clock* clock) { g_clock = clock; }

namespace vrn {

uint64_t CGetTickClock::GetClock() {
  standin::Clock* clock = g_clock;
  // The clock that libevent's timers run on, so that a timer never seems to fire early.
  return clock ? clock->TickMs() : ReadMs(CLOCK_MONOTONIC_COARSE);
}

uint64_t CTimeUtil::GetMsTime() {
  standin::Clock* clock = g_clock;
  return clock ? clock->WallMs() : ReadMs(CLOCK_REALTIME);
}

CTimeUtil CTimeUtil::GetCurrentDataTime() {
  return CTimeUtil(static_cast<time_t>(GetMsTime() / kMsPerSecond));
}

std::string CTimeUtil::ToString(const char* format) const {
  tm local{};
  if (!localtime_r(&seconds_, &local)) return {};
  char text[kMaxTimeTextSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return {text, strftime(text, sizeof(text), format, &local)};
#pragma GCC diagnostic pop
}

std::string CTimeUtil::QuickToString() const { return ToString("%Y-%m-%d %H:%M:%S"); }

void CToolUtil::msleep(uint64_t milliseconds) {
  if (standin::Clock* clock = g_clock) return clock->Sleep(milliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace vrn
