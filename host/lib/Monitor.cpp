#include "host/api/Monitor.h"

#include "host/lib/Shared.h"
#include "host/lib/StandIn.h"

namespace {

struct Monitoring {
  standin::Callbacks<IMtInfo*> metric_sources;
  standin::Callbacks<IMonitorInfo*> points;

  vrn::CMutexUtil lock;
  decltype(standin::Report::exceptions) exceptions GUARDED_BY(lock);
};

Monitoring& State() { return standin::Immortal<Monitoring>(); }

}  // namespace

void CMtIntf::AddExceptonInfo(std::string_view key, uint64_t count, bool accumulate,
                              bool /*report*/) {
  Monitoring& state = State();
  vrn::CMutexLockUtil hold(state.lock);
  auto entry = state.exceptions.find(key);
  if (entry == state.exceptions.end()) entry = state.exceptions.emplace(key, 0).first;
  entry->second = accumulate ? entry->second + count : count;
}

void CMtIntf::RegMtInfoCallback(IMtInfo* source) { State().metric_sources.Add(source); }

void CMtIntf::UnRegMtInfoCallback(IMtInfo* source) { State().metric_sources.Remove(source); }

CMonitor* CMonitor::GetInstance() { return &standin::Immortal<CMonitor>(); }

void CMonitor::AddMonitorPoint(IMonitorInfo* point) { State().points.Add(point); }

void CMonitor::RemoveMonitorPoint(IMonitorInfo* point) { State().points.Remove(point); }

// The stand-in has no CPU budget.
void CMonitor::CpuLimit(uint32_t /*weight*/) {}

standin::Report standin::CollectReport() {
  Monitoring& state = State();
  Report report;
  state.metric_sources.CallAll([&](IMtInfo* source) { source->GetMtInfo(&report.metrics); });
  state.points.CallAll(
      [&](IMonitorInfo* point) { report.status.push_back(point->GetMonitorInfo()); });
  vrn::CMutexLockUtil hold(state.lock);
  report.exceptions = state.exceptions;
  return report;
}

uint64_t standin::ExceptionValue(std::string_view key) {
  Monitoring& state = State();
  vrn::CMutexLockUtil hold(state.lock);
  const auto entry = state.exceptions.find(key);
  return entry == state.exceptions.end() ? 0 : entry->second;
}
