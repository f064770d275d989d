#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/api/Log.h"
#include "host/api/Monitor.h"
#include "host/api/MsgTransmit.h"

// The agent's side of the stand-in behind host/api, for brenlo-host and the tests. The module never
// sees it. Everything here may be called from any thread.
namespace standin {

void SetApplicationDir(const std::string& path);

// Time as the module sees it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t TickMs() = 0;
  virtual uint64_t WallMs() = 0;
  virtual void Sleep(uint64_t milliseconds) = 0;
};
// Null brings the system's clocks back.
void SetClock(Clock* clock);

// Receives the lines that pass the level; without a sink they go to standard error.
using LogSink = std::function<void(vrn::VrnLogLevel level, std::string_view text)>;
void SetLogSink(LogSink sink);

using Switches = std::map<std::string, std::string>;
// Sets these and keeps the others.
void SetSwitches(const Switches& switches);
// Calls the configuration handlers on this thread.
void NotifyConfigChanged();
void SetConfigManagerPresent(bool present);

struct Message {
  std::string type;
  std::string obj_id;
  std::string trace_id;
  MsgPriority priority;
  std::string payload;
};
// Takes what the module sends, on the sending thread, and answers whether it was accepted. The
// channel exists only while there is a sink.
using MessageSink = std::function<bool(const Message&)>;
void SetMessageSink(MessageSink sink);
// Calls the handler of the type on this thread; false when there is none.
bool DeliverMessage(std::string_view type, const std::string& body);

struct Report {
  std::map<std::string, uint64_t, std::less<>> exceptions;
  IMtInfo::Metrics metrics;
  std::vector<std::string> status;
};
// Calls every metric source and monitor point on this thread.
Report CollectReport();
// One exception key's value; 0 for a key that was never reported.
uint64_t ExceptionValue(std::string_view key);

// Writes rule/NAME.data in the application directory, atomically, and makes the directory and its
// key when they are missing. On failure `*error` says why.
bool SealRuleFile(const std::string& name, std::string_view plain, std::string* error);

}  // namespace standin
