#pragma once

#include <string>
#include <string_view>

// Receives the server's messages of one type, on a host thread, one at a time.
class IProtocolHandler {
 public:
  virtual ~IProtocolHandler() = default;
  virtual void handler(const std::string& body) = 0;
};

// The number that goes with every outbound message; its meaning is the agent's.
enum class MsgPriority { kHigh = 2, kMedium = 3, kNormal = 4 };

// The agent's channel to the server. The agent fixes the positions of its operations. Any thread,
// but never with a lock of the module held.
class IMsgTransmit {
 public:
  virtual void Reserved0() {}
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual bool RegisterHandler(std::string_view type, IProtocolHandler* handler) = 0;
  // Returns only when no call into the handler is running.
  virtual void UnregisterHandler(std::string_view type, IProtocolHandler* handler) = 0;

  // Both answer whether the channel took the message over. The module's `flags` are always 0.
  virtual bool Send(std::string_view type, std::string_view payload, std::string_view trace_id,
                    MsgPriority priority, int flags) = 0;
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  virtual void Reserved9() {}
  virtual void Reserved10() {}
  virtual bool SendWithObjId(std::string_view type, std::string_view payload,
                             std::string_view obj_id, std::string_view trace_id,
                             MsgPriority priority, int flags) = 0;

 protected:
  ~IMsgTransmit() = default;
};

// Null while the agent has no channel. Ask at the moment of use and keep no copy.
IMsgTransmit* GetMsgTransmitInstance();
