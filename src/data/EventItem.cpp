#include "src/data/EventItem.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "host/api/Log.h"
#include "host/api/Monitor.h"

namespace {

// A text is never cut shorter than this, which holds any one character, escaped and quoted.
constexpr size_t kShortestCut = 8;

std::string Written(const std::function<void(JsonWriter&)>& write) {
  JsonWriter json;
  write(json);
  return json.Text();
}

// The largest size to which each text can be cut so that all together take at most `room`.
// Texts that are smaller already stay as they are.
size_t LevelFor(std::vector<size_t> sizes, size_t room) {
  std::sort(sizes.begin(), sizes.end());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const size_t level = room / (sizes.size() - i);
    if (sizes[i] > level) return level;
    room -= sizes[i];
  }
  return sizes.empty() ? 0 : sizes.back();
}

}  // namespace

std::string DateTimeOrNA(int64_t seconds) {
  return std::string(OrNA(seconds == 0 ? "" : FormatDateTime(seconds)));
}

std::string QuickTimeOrNA(int64_t seconds) {
  return std::string(OrNA(seconds == 0 ? "" : FormatQuickTime(seconds)));
}

std::string FilterVerdict::CcpText() const {
  return std::string(IsBlanked() ? kNotAvailable : OrNA(ccp_));
}

void FilterVerdict::WriteLogMatch(JsonWriter& json) const {
  json.Member("log_match", log_match_ && !filtered_ ? "1" : "0");
}

void FilterVerdict::WriteMark(JsonWriter& json) const { json.Member("cmd_chain_index", mark_); }

void FilterVerdict::Log() const {
  VRN_LOG(kDebug, "%sget log res. index:[%s], match::[%d], logmatch[%d] ccp:[%s]", log_prefix_,
          mark_.c_str(), filtered_, log_match_, ccp_.c_str());
}

std::string FitItem(size_t limit, std::span<std::string* const> long_texts,
                    const std::function<void(JsonWriter&)>& write) {
  std::string item = Written(write);
  if (item.size() <= limit) return item;

  std::vector<size_t> sizes;
  for (const std::string* text : long_texts) sizes.push_back(JsonWriter::ValueSize(*text));
  const size_t texts = std::accumulate(sizes.begin(), sizes.end(), size_t{0});
  if (texts > item.size()) return item;  // they are not all in the item
  const size_t rest = item.size() - texts;
  if (rest >= limit) return item;
  const size_t level = LevelFor(sizes, limit - rest);
  if (level < kShortestCut) return item;

  for (size_t i = 0; i < long_texts.size(); ++i) {
    if (sizes[i] > level) *long_texts[i] = JsonWriter::Beginning(*long_texts[i], level);
  }
  CountException(kCutMsgKey);
  return Written(write);
}
