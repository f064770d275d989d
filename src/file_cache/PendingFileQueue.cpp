/*
 * Holds file events in a list, oldest first, beside a map from path to list position, so that a
 * second event for a queued path is merged and not added. The list and the map change together
 * under one lock.
 */
#include "src/file_cache/PendingFileQueue.h"

namespace {

constexpr size_t kCapacityPerSlack = 3;

}  // namespace

void PendingFileQueue::SetCapacity(int32_t capacity) {
  vrn::CMutexLockUtil hold(lock_);
  if (capacity > 0) capacity_ = capacity;
}

bool PendingFileQueue::IsFull(int32_t pid) const {
  vrn::CMutexLockUtil hold(lock_);
  // With capacity 256 the slack is 85, so an event with a pid is turned away from 341 entries on,
  // one without from 256.
  const size_t slack = pid != 0 ? capacity_ / kCapacityPerSlack : 0;
  return list_.size() >= capacity_ + slack;
}

int PendingFileQueue::Size() const {
  vrn::CMutexLockUtil hold(lock_);
  return static_cast<int>(list_.size());
}

PendingFileQueue::PutResult PendingFileQueue::Put(std::unique_ptr<PendingFileEvent> event) {
  vrn::CMutexLockUtil hold(lock_);
  if (const auto found = by_path_.find(event->path); found != by_path_.end()) {
    Merge(found->second, event.get());
    return PutResult::kMerged;
  }
  if (list_.size() >= capacity_) return PutResult::kRefused;
  const auto queued = list_.insert(list_.end(), std::move(event));
  // The key views the path inside the event on the heap, which stays put when its list node moves.
  by_path_.emplace((*queued)->path, queued);
  return PutResult::kInserted;
}

void PendingFileQueue::Merge(List::iterator queued, PendingFileEvent* event) {
  PendingFileEvent& earlier = **queued;
  // The first pid stays, and an event without one adds nothing.
  if (earlier.pid != 0 || event->pid == 0) return;
  earlier.pid = event->pid;
  earlier.receive_time = event->receive_time;
  if (!earlier.proc && event->proc) {
    earlier.proc = std::move(event->proc);
    // Splicing keeps the iterator in by_path_ valid.
    list_.splice(list_.end(), list_, queued);
  }
}

std::unique_ptr<PendingFileEvent> PendingFileQueue::PopOldest() {
  vrn::CMutexLockUtil hold(lock_);
  if (list_.empty()) return nullptr;
  std::unique_ptr<PendingFileEvent> event = std::move(list_.front());
  list_.pop_front();
  // The event must still be alive here, because the key being erased views its path.
  by_path_.erase(event->path);
  return event;
}

void PendingFileQueue::Clear() {
  // Declared before the lock, so the events are destroyed after it is released.
  List dropped;
  vrn::CMutexLockUtil hold(lock_);
  by_path_.clear();
  dropped.swap(list_);
}
