#pragma once

#include <cstdint>
#include <string>

// Told, on a host thread, that the switches may have changed.
class IConfMsgHandler {
 public:
  virtual ~IConfMsgHandler() = default;
  virtual void OnMsg() = 0;
};

// Hands out configuration notifications, one at a time.
class CConfMsgHandlerMgr {
 public:
  // Null until the agent has set it up.
  static CConfMsgHandlerMgr* GetInstance();

  uint64_t AddMsgHandler(IConfMsgHandler* handler);
  // Returns only when no call into the handler is running.
  void RemoveMsgHandler(uint64_t handle);
};

// The agent's switches; any thread.
class CTarselControl {
 public:
  static CTarselControl* GetInstance();

  // False when the agent has no such switch.
  bool GetSwitchByKey(const std::string& key, std::string* text) const;
};
