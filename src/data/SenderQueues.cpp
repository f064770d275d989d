// How PodDataSender fills its six queues and takes turns sending them.

#include <cinttypes>

#include "host/api/Log.h"
#include "host/api/TimeUtil.h"
#include "src/data/PodDataSender.h"

namespace {

constexpr uint64_t kHourMs = 3'600'000;

}  // namespace

// False means that the message was not queued. A disabled sender or an unknown kind refuses
// silently, while an empty or oversized payload is also logged and counted.
bool PodDataSender::PushMessageItem(MessageKind kind, std::string_view obj_id,
                                    std::string payload) {
  const auto index = static_cast<size_t>(kind);
  if (!enabled_ || index >= kQueueCount) return false;
  if (payload.empty() || std::ssize(payload) > max_msg_size_) {
    VRN_LOG(kError, "PodDataSender PushMessageItem size error, msg_size:%zu", payload.size());
    SetException(kDropMsgKey, 1);
    return false;
  }
  return queues_[index].Push(obj_id, std::move(payload));
}

void PodDataSender::OnSendMessageTimer() {
  const uint64_t now = vrn::CGetTickClock::GetClock();
  if (now - hour_start_ > kHourMs) {
    // The budget is set anew and not added to, so what an hour leaves unused is lost.
    hour_budget_ = hour_limit_;
    hour_start_ = now;
  }

  int64_t bytes = 0;
  int32_t messages = 0;
  size_t empty_visits = 0;
  // The limits are tested before each send, so the last message may overshoot `rate_bytes_`. The
  // loop also ends after every queue in turn had nothing to send.
  while (bytes < rate_bytes_ && messages < rate_count_ && empty_visits < kQueueCount &&
         hour_budget_ > 0) {
    const int64_t sent = queues_[send_index_].SendQueue();
    // Kept between timer calls, so the next call goes on with the queue after the last one
    // visited.
    send_index_ = (send_index_ + 1) % kQueueCount;
    if (sent == 0) {
      ++empty_visits;
      continue;
    }
    bytes += sent;
    ++messages;
    --hour_budget_;
    empty_visits = 0;
  }
  if (bytes > 0) {
    VRN_LOG(kDebug, "PodDataSender OnSendMessageTimer send bytes:%" PRId64 " empty:%d message:%d",
            bytes, empty_visits == kQueueCount, messages);
  }
}
