// The processes and connections that wait in PodDataSender to be built. No list's lock is held
// while the process table's is taken.

#include <algorithm>

#include "src/common/Format.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcInfoMan.h"

namespace {

// A connection waits for its process until more than this has passed.
constexpr uint64_t kProcessWaitSeconds = 2;
// Fewer pending connections than this are looked at only after a pause.
constexpr size_t kManyPending = 10;
constexpr uint64_t kPendingPauseSeconds = 1;

// Takes the table's lock for a moment, so it must not be called while a list's lock is held.
bool HasCompleteProcess(const NetItem& item) {
  return item.proc && (item.proc.Get(&CProcInfo::part_flags) & kAllParts) == kAllParts;
}

}  // namespace

// A refused record is still held by the parameter, so its reference is dropped after the list's
// lock has been released.
void PodDataSender::PushProcItem(ProcRef record) {
  {
    vrn::CMutexLockUtil hold(proc_lock_);
    if (proc_count_ < kListLimit) {
      proc_list_.push_back(std::move(record));
      ++proc_count_;
      ++proc_counters_.accepted;
      return;
    }
  }
  ++proc_counters_.dropped;
  SetException(kProcOverflowKey, 1);
}

ProcRef PodDataSender::TakeProcItem() {
  vrn::CMutexLockUtil hold(proc_lock_);
  if (proc_list_.empty()) return {};
  ProcRef record = std::move(proc_list_.front());
  proc_list_.pop_front();
  // Kept in step with the list by hand, as the limit is checked against this count.
  --proc_count_;
  return record;
}

void PodDataSender::PushNetItem(NetItem item) {
  // Asked before `net_lock_` is taken, because it needs the table's lock.
  const bool ready = HasCompleteProcess(item);
  // The node is allocated out here, so that under the lock it only has to be relinked. A refused
  // item dies with this list, again outside the lock.
  std::list<NetItem> node;
  node.push_back(std::move(item));
  {
    vrn::CMutexLockUtil hold(net_lock_);
    // The count covers the ready and the pending list together, so they share one limit.
    if (enabled_ && net_count_ < kListLimit) {
      std::list<NetItem>& list = ready ? ready_net_list_ : pending_net_list_;
      list.splice(list.end(), node);
      ++net_count_;
      ++net_counters_.accepted;
      return;
    }
  }
  ++net_counters_.dropped;
  SetException(kNetOverflowKey, 1);
}

std::optional<NetItem> PodDataSender::TakeNetItem() {
  vrn::CMutexLockUtil hold(net_lock_);
  if (ready_net_list_.empty()) return std::nullopt;
  NetItem item = std::move(ready_net_list_.front());
  ready_net_list_.pop_front();
  --net_count_;
  return item;
}

bool PodDataSender::HasReadyNetItems() {
  vrn::CMutexLockUtil hold(net_lock_);
  return !ready_net_list_.empty();
}

// Takes a batch out under the lock, looks up processes without it, and puts the items back under
// it. `net_count_` does not change meanwhile, so items in transit still count towards the limit.
void PodDataSender::MovePendingNetItems(size_t limit) {
  std::list<NetItem> waiting = TakePendingNetItems(limit);
  if (waiting.empty()) return;

  std::list<NetItem> ready;
  for (auto next = waiting.begin(); next != waiting.end();) {
    // The iterator moves on first, because after the splice `item` belongs to the other list.
    const auto item = next++;
    FindMissingProcess(&*item);
    // In whole seconds, an item still waits at 2 and goes out at 3, with or without its process.
    if (HasCompleteProcess(*item) || SecondsSince(item->receive_time) > kProcessWaitSeconds) {
      ready.splice(ready.end(), waiting, item);
    }
  }

  vrn::CMutexLockUtil hold(net_lock_);
  ready_net_list_.splice(ready_net_list_.end(), ready);
  // Items that must wait longer go to the back, so with a small limit the next call looks at
  // others first.
  pending_net_list_.splice(pending_net_list_.end(), waiting);
}

std::list<NetItem> PodDataSender::TakePendingNetItems(size_t limit) {
  std::list<NetItem> taken;
  vrn::CMutexLockUtil hold(net_lock_);
  const size_t pending = pending_net_list_.size();
  if (pending == 0) return taken;
  // Nine pending items are left alone until more than a second has passed since the last move; ten
  // are taken at once.
  if (pending < kManyPending && SecondsSince(last_move_) <= kPendingPauseSeconds) return taken;
  last_move_ = NowSeconds();

  const auto first = pending_net_list_.begin();
  // The smaller number keeps `std::next` from running past the end of the list.
  taken.splice(taken.end(), pending_net_list_, first, std::next(first, std::min(limit, pending)));
  return taken;
}

// The process may have entered the table after the connection was queued.
void PodDataSender::FindMissingProcess(NetItem* item) {
  if (item->proc) return;
  item->proc = PodProcInfoMan::GetInstance()->FindProcInfo(item->pod_id, item->pid);
}
