#include "host/api/Log.h"

#include <cctype>
#include <cstdio>

#include "host/api/StringUtil.h"
#include "host/api/TimeUtil.h"
#include "host/lib/Shared.h"
#include "host/lib/StandIn.h"

namespace {

using vrn::CStringUtil;

auto& Sink() { return standin::Immortal<standin::Guarded<standin::LogSink>>(); }

// Lines hold text from guests, which must not be able to start a line of their own.
std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const unsigned char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (std::iscntrl(c)) {
      escaped += CStringUtil::strprintf("\\x%02x", c);
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return escaped;
}

void Emit(vrn::VrnLogLevel level, const std::string& source, std::string_view text) {
  if (const standin::LogSink sink = Sink().Get()) return sink(level, text);
  const std::string line = CStringUtil::strprintf(
      "%s [%d] %s %s\n", vrn::CTimeUtil::GetCurrentDataTime().QuickToString().c_str(),
      static_cast<int>(level), source.c_str(), Escaped(text).c_str());
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void standin::SetLogSink(LogSink sink) { Sink().Set(std::move(sink)); }

namespace vrn {

std::atomic<int> CLogMessage::max_level_ = static_cast<int>(VrnLogLevel::kInfo);

CLogMessage* CLogMessage::GetInstance() { return &standin::Immortal<CLogMessage>(); }

void CLogMessage::log(VrnLogLevel level, const char* file, int line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = standin::FormatV(format, arguments);
  va_end(arguments);

  const std::string_view path = file;
  Emit(level, std::string(path.substr(0, path.rfind('.'))) + ":" + std::to_string(line), text);
}

void CLogMessage::WriteLogMessage(VrnLogLevel level, std::string_view text) {
  Emit(level, "-", text);
}

}  // namespace vrn
