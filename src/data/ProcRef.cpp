#include "src/data/ProcRef.h"

#include "src/data/PodProcInfoMan.h"

vrn::RecursiveSpinningMutex g_proc_table_lock;

namespace {

int g_hold_depth GUARDED_BY(g_proc_table_lock) = 0;
// Chained through `next_in_bucket`, which a record outside the table does not need.
ProcRecord* g_dead GUARDED_BY(g_proc_table_lock) = nullptr;

}  // namespace

ProcTableLock::ProcTableLock() NO_THREAD_SAFETY_ANALYSIS : hold_(g_proc_table_lock) {
  ++g_hold_depth;
}

ProcTableLock::~ProcTableLock() NO_THREAD_SAFETY_ANALYSIS {
  if (--g_hold_depth == 0 && g_dead) dead_.reset(std::exchange(g_dead, nullptr));
}

void ProcTableLock::Dispose(ProcRecord* record) {
  if (record->service_process && record->service_process != record) {
    // The destructor gives a reference back, which it may do only under the lock.
    delete record;
  } else {
    record->next_in_bucket = std::exchange(g_dead, record);
  }
}

void ProcTableLock::DeleteAll::operator()(ProcRecord* first) const {
  while (first) delete std::exchange(first, first->next_in_bucket);
}

ProcRef::ProcRef(const ProcRef& other) : ProcRef(PodProcInfoMan::AddRefProcInfo(other.record_)) {}

void ProcRef::Release() { PodProcInfoMan::ReleaseProcInfo(record_); }
