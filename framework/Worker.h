#pragma once

#include "framework/RefCounted.h"
#include "framework/ThreadPool.h"

struct WorkerOptions {
  int max_items = 0;
  // Items processed before the pool thread is given up to others.
  int batch = 0;
};

namespace vrn {

// The owner's side of a worker. Items are the owner's; each one that was accepted comes back
// exactly once, to ReleaseItem or to DiscardItem. No lock of the worker is held in these calls.
class IWorkerProc {
 public:
  virtual ~IWorkerProc() = default;

  // On a pool thread. ReleaseItem follows ProcessItem, or comes alone when the worker is stopping.
  virtual void ProcessItem(void* item) = 0;
  virtual void ReleaseItem(void* item) = 0;
  // On the thread that stops the worker, for an item that was still queued.
  virtual void DiscardItem(void* item) = 0;
  // On a pool thread: the queue was full and has now drained below half.
  virtual void OnQueueReady() = 0;

  // A reference that keeps this object alive. Each batch holds one, because it may outlast Stop.
  // Unlike the calls above it is made under the worker's lock, so it must do nothing else.
  virtual scoped_refptr<RefCounted> KeepAlive() = 0;
};

// One owner's bounded queue, which the pool works off in order and never on two threads at once.
// Any thread may post. When the pool refuses the worker, a timer on the event loop offers it again
// shortly, so queued items never wait for another post. The owner calls Stop before it lets its own
// last reference go.
class IWorker : public RefCounted {
 public:
  enum class PostResult { kRefused = -1, kAccepted = 0, kAcceptedNowFull = 1 };

  // A refused item stays with the caller.
  virtual PostResult Post(void* item) = 0;
  virtual int Size() = 0;
  // Discards what is queued, after waiting up to two seconds for a running batch.
  virtual void Stop() = 0;
};

scoped_refptr<IWorker> CreateWorker(IThreadPool* pool, IWorkerProc* proc,
                                    const WorkerOptions& options);

}  // namespace vrn
