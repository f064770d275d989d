#pragma once

#include <atomic>
#include <string_view>

namespace vrn {

enum class VrnLogLevel {
  kError = 2,  // failures
  kWarn = 3,
  kInfo = 4,   // changes of state
  kDebug = 5,  // detail
};

// The agent's logger; any thread. Use it through the macros below.
class CLogMessage {
 public:
  static CLogMessage* GetInstance();

  static bool IsEnabled(VrnLogLevel level) {
    return static_cast<int>(level) <= max_level_.load(std::memory_order_relaxed);
  }
  // The agent's own business: the module never calls it.
  static void SetLevel(int max_level) { max_level_ = max_level; }

  // A formatted line, which names its source.
  void log(VrnLogLevel level, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  // A plain line.
  void WriteLogMessage(VrnLogLevel level, std::string_view text);

 private:
  static std::atomic<int> max_level_;
};

}  // namespace vrn

// Nothing of `call`, its arguments included, is evaluated while the level is off.
#define VRN_LOG_AT(level, call, ...)                                               \
  do {                                                                             \
    if (vrn::CLogMessage::IsEnabled(vrn::VrnLogLevel::level)) {                    \
      vrn::CLogMessage::GetInstance()->call(vrn::VrnLogLevel::level, __VA_ARGS__); \
    }                                                                              \
  } while (false)

//   VRN_LOG(kError, "connect failed! addr:%s", addr.c_str());
//   VRN_LOG_PLAIN(kInfo, "thread start");
#define VRN_LOG(level, ...) VRN_LOG_AT(level, log, __FILE__, __LINE__, __VA_ARGS__)
#define VRN_LOG_PLAIN(level, text) VRN_LOG_AT(level, WriteLogMessage, text)
