#pragma once

#include "host/api/Monitor.h"

// Keeps its owner registered with the host's monitoring. Make it the last member of a final class:
// the host may call from the moment it is constructed until it is destroyed.
class MonitorRegistration {
 public:
  explicit MonitorRegistration(IMonitorInfo* point, IMtInfo* metrics = nullptr)
      : point_(point), metrics_(metrics) {
    if (CMonitor* monitor = CMonitor::GetInstance()) monitor->AddMonitorPoint(point_);
    if (metrics_) CMtIntf::RegMtInfoCallback(metrics_);
  }
  MonitorRegistration(const MonitorRegistration&) = delete;
  MonitorRegistration& operator=(const MonitorRegistration&) = delete;
  ~MonitorRegistration() {
    if (CMonitor* monitor = CMonitor::GetInstance()) monitor->RemoveMonitorPoint(point_);
    if (metrics_) CMtIntf::UnRegMtInfoCallback(metrics_);
  }

 private:
  IMonitorInfo* const point_;
  IMtInfo* const metrics_;
};
