#include "src/data/EventItem.h"

#include "host/api/Log.h"

std::string DateTimeOrNA(int64_t seconds) {
  return std::string(OrNA(seconds == 0 ? "" : FormatDateTime(seconds)));
}

std::string QuickTimeOrNA(int64_t seconds) {
  return std::string(OrNA(seconds == 0 ? "" : FormatQuickTime(seconds)));
}

void FilterVerdict::WriteCcp(JsonWriter& json) const {
  json.Member("CCP", IsBlanked() ? kNotAvailable : OrNA(ccp_));
}

void FilterVerdict::WriteLogMatch(JsonWriter& json) const {
  json.Member("log_match", log_match_ && !filtered_ ? "1" : "0");
}

void FilterVerdict::WriteMark(JsonWriter& json) const { json.Member("cmd_chain_index", mark_); }

void FilterVerdict::Log() const {
  VRN_LOG(kDebug, "%sget log res. index:[%s], match::[%d], logmatch[%d] ccp:[%s]", log_prefix_,
          mark_.c_str(), filtered_, log_match_, ccp_.c_str());
}
