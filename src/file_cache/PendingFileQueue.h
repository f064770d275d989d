#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/api/Locks.h"
#include "src/data/ProcRef.h"

// A file that a process touched.
struct PendingFileEvent {
  // The path as the container sees it.
  std::string_view ContainerPath() const { return std::string_view{path}.substr(prefix_length); }
  // Empty when the process is unknown or in no container.
  std::string ContainerId() const { return proc ? proc.Get(&CProcInfo::container_id) : ""; }

  std::string path;          // for the pod's file service
  size_t prefix_length = 0;  // of the container's root in `path`
  int64_t receive_time = 0;  // seconds since the epoch
  ProcRef proc;              // may be empty
  int32_t pid = 0;           // of the process that runs this executable; 0 for any other event
};

// Files waiting to be examined, oldest first, at most one entry per path.
// Filled and drained on the pod's worker; cleared from the event loop.
class PendingFileQueue {
 public:
  enum class PutResult { kRefused = -1, kMerged = 0, kInserted = 1 };

  // Ignores a capacity below 1, and removes nothing.
  void SetCapacity(int32_t capacity);
  // Whether an event with that pid is not worth building. One with a pid gets a third more room,
  // since it may still merge into a queued event.
  bool IsFull(int32_t pid) const;
  bool IsEmpty() const { return Size() == 0; }
  int Size() const;

  PutResult Put(std::unique_ptr<PendingFileEvent> event);
  // Null when the queue is empty.
  std::unique_ptr<PendingFileEvent> PopOldest();
  void Clear();

 private:
  using List = std::list<std::unique_ptr<PendingFileEvent>>;

  static constexpr size_t kInitialCapacity = 256;

  void Merge(List::iterator queued, PendingFileEvent* event) REQUIRES(lock_);

  // No event is destroyed under it: that takes the process table's lock.
  mutable vrn::CMutexUtil lock_;
  List list_ GUARDED_BY(lock_);
  std::map<std::string_view, List::iterator> by_path_ GUARDED_BY(lock_);  // keys are the events'
  size_t capacity_ GUARDED_BY(lock_) = kInitialCapacity;
};
