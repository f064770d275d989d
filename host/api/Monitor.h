#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The agent's monitoring. Every operation may be called from any thread; the callbacks come on host
// threads, and taking one off returns only when no call into it is running.

// A source of periodic metrics.
class IMtInfo {
 public:
  using Metrics = std::map<std::string, std::string>;

  // Adds name and decimal text for each metric.
  virtual bool GetMtInfo(Metrics* metrics) = 0;

 protected:
  ~IMtInfo() = default;
};

class CMtIntf {
 public:
  // Adds `count` to the key when `accumulate` is set, else replaces its value.
  static void AddExceptonInfo(std::string_view key, uint64_t count, bool accumulate, bool report);

  static void RegMtInfoCallback(IMtInfo* source);
  static void UnRegMtInfoCallback(IMtInfo* source);
};

// One more occurrence of a failure.
inline void CountException(std::string_view key) { CMtIntf::AddExceptonInfo(key, 1, true, true); }

// The latest value of a failure code, or whether a limit is being hit.
inline void SetException(std::string_view key, uint64_t value) {
  CMtIntf::AddExceptonInfo(key, value, false, true);
}

// A source of a one-line status text.
class IMonitorInfo {
 public:
  virtual ~IMonitorInfo() = default;
  virtual std::string GetMonitorInfo() = 0;
};

class CMonitor {
 public:
  // Null when the agent runs without a monitor.
  static CMonitor* GetInstance();

  void AddMonitorPoint(IMonitorInfo* point);
  void RemoveMonitorPoint(IMonitorInfo* point);
  // Lets the agent hold the calling thread back when it is over its CPU budget.
  void CpuLimit(uint32_t weight);
};
