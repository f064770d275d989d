#pragma once

#include <memory>
#include <string>

#include "src/common/GuestRequest.h"
#include "src/file_cache/PendingFileQueue.h"
#include "src/file_type/FileTypeDetector.h"

// A file whose type is decided and whose hash is wanted.
struct HashContext {
  std::unique_ptr<PendingFileEvent> event;
  FileType type = FileType::kOther;
  uint64_t size = 0;
  int64_t ctime = 0;  // seconds since the epoch
  int64_t mtime = 0;
};

// Has the guest's audit agent hash one file at a time. A member of the pod's file cache, used on
// the pod's worker; the answer arrives on the event loop.
class HashMaker {
 public:
  class Delegate {
   public:
    // On the event loop, with a lock held that Cancel waits for: it only passes the news on.
    virtual void OnHashRequestFinished() = 0;
    // The pod's object id.
    virtual const std::string& GetPodId() const = 0;

   protected:
    ~Delegate() = default;
  };

  enum class Status { kNoRequest = 0, kPending = 1, kDone = 2 };

  struct Progress {
    Status status = Status::kNoRequest;
    const HashContext* context = nullptr;  // valid until the next Cancel or StartCalcHash
    uint64_t elapsed_ms = 0;
    std::string hash;  // 64 hexadecimal digits; empty when the request or its answer failed
  };

  explicit HashMaker(Delegate* delegate);
  HashMaker(const HashMaker&) = delete;
  HashMaker& operator=(const HashMaker&) = delete;
  // Cancels; any thread.
  ~HashMaker();

  // Cancels an earlier request. Empties `*context`, unless the event loop refuses the request.
  bool StartCalcHash(std::unique_ptr<HashContext>* context);
  Progress QueryStatus() const;
  // Forgets the request. When it returns the delegate is not being told of it, and never will be.
  void Cancel();

 private:
  struct RequestContext;

  static void OnRequestDone(int result, std::unique_ptr<RequestBase> request,
                            std::unique_ptr<ResponseBase> response);

  Delegate* const delegate_;
  vrn::scoped_refptr<RequestContext> pending_;
  // Kept here, so that a request that is never answered holds on to no process record.
  std::unique_ptr<HashContext> context_;
  uint64_t start_tick_ = 0;
};
