/*
 * Merges repeated events by counting each compacted key within a time window, and gives every
 * merged key a number from one shared sequence. A match first restarts an expired window, then
 * builds and counts the key, trims the number cache, and looks up a number only if the count is
 * over the limit. Counts end with the window, while numbers outlive it, so a key keeps its number
 * until its entry is trimmed.
 */
#include "src/data/DataFilter/ProcChainMergeRule.h"

#include <utility>

#include "host/api/Log.h"
#include "src/common/Format.h"
#include "src/data/DataFilter/CompactKey.h"
#include "src/data/DataFilter/Eviction.h"

namespace kata {
namespace {

constexpr int kMaxIndexEntries = 4096;
constexpr int64_t kAnnouncePeriodSeconds = 86400;

// All merge rules draw from one sequence, under the rule manager's lock.
uint64_t g_last_merge_index = 0;

}  // namespace

bool CProcChainMergeRule::MergeIndexEntry::IsStale(int64_t now) const {
  return announce_time + kAnnouncePeriodSeconds < now;
}

void CProcChainMergeRule::Reset() {
  settings_ = {};
  window_start_ = NowSeconds();
}

bool CProcChainMergeRule::Match(const EventView& event, uint64_t* merge_index, bool* is_new) {
  *is_new = false;
  if (!IsOn()) return false;
  const int64_t now = NowSeconds();
  RestartWindowIfOver(now);

  key_.clear();
  if (!event.AppendKey(settings_.fields, &key_)) return false;
  key_ = CompactKey(std::move(key_));
  // The count is raised before the test: with a limit of 1 the first event gives 1 > 1 and passes,
  // the second gives 2 > 1 and is merged.
  const bool merged = ++counts_[key_] > settings_.count_limit;
  TrimIndexCache(now);
  if (merged) *merge_index = MergeIndexOf(key_, now, is_new);
  return merged;
}

bool CProcChainMergeRule::IsOn() const {
  return !settings_.fields.empty() && settings_.time_limit != 0 && settings_.size_limit != 0 &&
         settings_.count_limit != 0;
}

void CProcChainMergeRule::RestartWindowIfOver(int64_t now) {
  // With a time limit of 5, an event 5 seconds after the start still belongs to the window, and
  // one at 6 opens a new one.
  if (now - window_start_ <= settings_.time_limit && counts_.size() < settings_.size_limit) return;
  counts_.clear();
  window_start_ = now;
}

void CProcChainMergeRule::TrimIndexCache(int64_t now) {
  if (indexes_.size() <= kMaxIndexEntries) return;
  std::erase_if(indexes_, [&](const auto& entry) { return entry.second.IsStale(now); });
  if (indexes_.size() <= kMaxIndexEntries) return;
  EvictLeastRecentlySeen(&indexes_);
  VRN_LOG(kInfo, "kata index cache limit:%d", kMaxIndexEntries);
}

uint64_t CProcChainMergeRule::MergeIndexOf(const std::string& key, int64_t now, bool* is_new) {
  const auto [position, inserted] = indexes_.try_emplace(key);
  MergeIndexEntry& entry = position->second;
  if (inserted) entry.merge_index = ++g_last_merge_index;
  *is_new = inserted || entry.IsStale(now);
  // This moves only when the number is called new, so a steadily repeating key announced at 1000
  // is called new again from 87401 on.
  if (*is_new) entry.announce_time = now;
  entry.last_seen = now;
  return entry.merge_index;
}

}  // namespace kata
