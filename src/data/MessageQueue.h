#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include "host/api/Locks.h"
#include "host/api/MsgTransmit.h"

// The exception key for an item that no message can carry.
inline constexpr std::string_view kDropMsgKey = "vexa_drop_msg";

// The items of one message type that wait to be sent, oldest first. Any thread may push and
// configure; only the sender thread sends.
class MessageQueue {
 public:
  struct Type {
    const char* name;
    MsgPriority transmit;
    bool array_mode;  // a message is an array of items, not one item
  };

  // Sizes count the items' bytes, without the brackets and commas that join them.
  struct Limits {
    int32_t max_msg_size = 39936;
    int32_t max_items = 50;  // in a message
    int32_t max_count = 51200;
    int32_t max_bytes = 1996800;
  };

  explicit MessageQueue(const Type& type) : type_(type) {}

  // What a disabled queue holds is discarded at its next turn to send.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  void SetLimits(const Limits& limits);

  // False when the queue is full.
  bool Push(std::string_view obj_id, std::string payload);
  // Sends at most one message: the oldest item and those of the same pod that fit in with it.
  // Answers the items' bytes.
  int64_t SendQueue();

 private:
  struct QueuedMessage {
    std::string obj_id;
    std::string payload;
  };
  using List = std::list<QueuedMessage>;

  bool IsFull() const REQUIRES(lock_);
  // Answers the limits to send by.
  Limits TakeOverIncoming();
  void DropOversized(const Limits& limits);
  List TakeBatch(const Limits& limits);
  std::string Join(const List& batch, int64_t bytes) const;
  // Stops counting the items as held, and answers their bytes.
  int64_t Subtract(const List& items);

  const Type type_;
  std::atomic<bool> enabled_ = true;
  List sending_list_;  // the sender thread's

  vrn::CMutexUtil lock_;
  Limits limits_ GUARDED_BY(lock_);
  List incoming_list_ GUARDED_BY(lock_);
  // Of both lists together.
  int64_t count_ GUARDED_BY(lock_) = 0;
  int64_t bytes_ GUARDED_BY(lock_) = 0;
};
