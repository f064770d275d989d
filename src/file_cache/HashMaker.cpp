/*
 * Asks the guest for the hash of one file and holds on to the file meanwhile. StartCalcHash
 * creates a RequestContext that it shares with the request, OnRequestDone fills it and tells the
 * delegate, and QueryStatus reads it. The lock in that context guards the result and the delegate
 * pointer; Cancel clears the pointer under it, which makes a late answer return without effect.
 */
#include "src/file_cache/HashMaker.h"

#include <string_view>

#include "host/api/Locks.h"
#include "host/api/TimeUtil.h"
#include "src/common/PodRouter.h"

namespace {

// The guest's answer is written into every report of the file, so only a digest passes.
bool IsSha256Text(std::string_view text) {
  constexpr size_t kSha256TextLength = 64;
  return text.size() == kSha256TextLength &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

// What the maker shares with a request in flight, which may outlive it.
struct HashMaker::RequestContext final : vrn::RefCounted {
  explicit RequestContext(Delegate* delegate) : delegate(delegate) {}

  vrn::CMutexUtil lock;
  Delegate* delegate GUARDED_BY(lock);  // null once cancelled
  bool done GUARDED_BY(lock) = false;
  std::string result GUARDED_BY(lock);
};

HashMaker::HashMaker(Delegate* delegate) : delegate_(delegate) {}

HashMaker::~HashMaker() { Cancel(); }

bool HashMaker::StartCalcHash(std::unique_ptr<HashContext>* context) {
  Cancel();
  auto shared = vrn::MakeRef<RequestContext>(delegate_);
  auto request = std::make_unique<GetProcessInfoRequest>(OnRequestDone);
  request->context = shared;
  request->obj_id = delegate_->GetPodId();
  request->container_id = (*context)->event->ContainerId();
  request->file_path = (*context)->event->ContainerPath();

  start_tick_ = vrn::CGetTickClock::GetClock();
  // The file moves over only once the request is accepted, so a refusal leaves it with the caller
  // and QueryStatus at kNoRequest. An answer that comes before `pending_` is set is kept in the
  // shared context.
  if (!StartPodRequest(delegate_->GetPodId(), std::move(request))) return false;
  pending_ = std::move(shared);
  context_ = std::move(*context);
  return true;
}

void HashMaker::OnRequestDone(int result, std::unique_ptr<RequestBase> request,
                              std::unique_ptr<ResponseBase> response) {
  auto& shared = static_cast<RequestContext&>(*request->context);
  vrn::CMutexLockUtil hold(shared.lock);
  if (!shared.delegate) return;
  if (result == kRequestAnswered && response) {
    std::string& hash = static_cast<GetProcessInfoResponse&>(*response).sha256;
    if (IsSha256Text(hash)) shared.result = std::move(hash);
  }
  // Set after a failed request or a malformed hash too; the empty result is then the only sign of
  // it.
  shared.done = true;
  shared.delegate->OnHashRequestFinished();
}

HashMaker::Progress HashMaker::QueryStatus() const {
  if (!pending_) return {};
  RequestContext& shared = *pending_;
  vrn::CMutexLockUtil hold(shared.lock);
  return {.status = shared.done ? Status::kDone : Status::kPending,
          .context = context_.get(),
          .elapsed_ms = vrn::CGetTickClock::GetClock() - start_tick_,
          .hash = shared.result};
}

void HashMaker::Cancel() {
  if (pending_) {
    // This block ends before `pending_` is released, since that may be the last reference and the
    // mutex must be unlocked before it is destroyed.
    RequestContext& shared = *pending_;
    vrn::CMutexLockUtil hold(shared.lock);
    shared.delegate = nullptr;
  }
  pending_.reset();
  context_.reset();
}
