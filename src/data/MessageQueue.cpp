#include "src/data/MessageQueue.h"

#include "host/api/Log.h"
#include "host/api/Monitor.h"

void MessageQueue::SetLimits(const Limits& limits) {
  vrn::CMutexLockUtil hold(lock_);
  limits_ = limits;
}

bool MessageQueue::Push(std::string_view obj_id, std::string payload) {
  List item;
  item.push_back({std::string(obj_id), std::move(payload)});

  vrn::CMutexLockUtil hold(lock_);
  if (IsFull()) return false;
  ++count_;
  bytes_ += std::ssize(item.front().payload);
  incoming_list_.splice(incoming_list_.end(), item);
  return true;
}

int64_t MessageQueue::SendQueue() {
  const Limits limits = TakeOverIncoming();
  if (sending_list_.empty()) return 0;
  if (!enabled_) {
    Subtract(sending_list_);
    sending_list_.clear();
    return 0;
  }
  IMsgTransmit* channel = GetMsgTransmitInstance();
  if (!channel) return 0;

  DropOversized(limits);
  const List batch = TakeBatch(limits);
  if (batch.empty()) return 0;

  const int64_t bytes = Subtract(batch);
  const std::string text = Join(batch, bytes);
  const std::string& obj_id = batch.front().obj_id;
  VRN_LOG(kDebug, "send %s obj_id:%s item:%zu size:%zu msg:\n%s", type_.name, obj_id.c_str(),
          batch.size(), text.size(), text.c_str());
  channel->SendWithObjId(type_.name, text, obj_id, "", type_.transmit, 0);
  return bytes;
}

bool MessageQueue::IsFull() const {
  return count_ >= limits_.max_count || bytes_ >= limits_.max_bytes;
}

MessageQueue::Limits MessageQueue::TakeOverIncoming() {
  vrn::CMutexLockUtil hold(lock_);
  sending_list_.splice(sending_list_.end(), incoming_list_);
  return limits_;
}

// An item that was queued before the limit was lowered would hold back all behind it.
void MessageQueue::DropOversized(const Limits& limits) {
  List dropped;
  while (!sending_list_.empty() &&
         std::ssize(sending_list_.front().payload) > limits.max_msg_size) {
    dropped.splice(dropped.end(), sending_list_, sending_list_.begin());
    SetException(kDropMsgKey, 1);
  }
  Subtract(dropped);
}

MessageQueue::List MessageQueue::TakeBatch(const Limits& limits) {
  const int32_t max_items = type_.array_mode ? limits.max_items : 1;
  List batch;
  int64_t bytes = 0;
  for (auto next = sending_list_.begin();
       next != sending_list_.end() && std::ssize(batch) < max_items;) {
    const auto item = next++;
    if (!batch.empty() && item->obj_id != batch.front().obj_id) continue;
    bytes += std::ssize(item->payload);
    if (bytes > limits.max_msg_size) break;
    batch.splice(batch.end(), sending_list_, item);
  }
  return batch;
}

std::string MessageQueue::Join(const List& batch, int64_t bytes) const {
  if (!type_.array_mode) return batch.front().payload;

  std::string text;
  text.reserve(bytes + batch.size() + 1);
  for (const QueuedMessage& item : batch) {
    text += text.empty() ? '[' : ',';
    text += item.payload;
  }
  text += ']';
  return text;
}

int64_t MessageQueue::Subtract(const List& items) {
  int64_t bytes = 0;
  for (const QueuedMessage& item : items) bytes += std::ssize(item.payload);

  vrn::CMutexLockUtil hold(lock_);
  count_ -= std::ssize(items);
  bytes_ -= bytes;
  return bytes;
}
