#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/data/DataFilter/EventView.h"

namespace kata {

// The automatic merge: recognises an event whose chosen fields repeat one of a moment ago. Owned by
// a rule set, and used only under the rule manager's lock.
class CProcChainMergeRule {
 public:
  // A limit of 0, or no fields, switches the rule off.
  struct Settings {
    uint32_t time_limit = 5;     // seconds in a counting window
    uint32_t size_limit = 4096;  // keys that end a window early
    uint32_t count_limit = 1;    // events of a key in a window that are not merged
    std::vector<KeyField> fields;
  };

  CProcChainMergeRule() { Reset(); }

  // Back to the default settings, with a new window. Counts and merge indexes stay.
  void Reset();
  Settings& settings() { return settings_; }

  // True, with the number that stands for the event's key, when the event is merged. `*is_new`
  // tells whether the number is handed out for the first time, or was last called new over a day
  // ago.
  bool Match(const EventView& event, uint64_t* merge_index, bool* is_new);

  // The keys counted in this window.
  uint32_t GetCacheSize() const { return counts_.size(); }

 private:
  struct MergeIndexEntry {
    int64_t announce_time;
    int64_t last_seen;
    uint64_t merge_index;

    bool IsStale(int64_t now) const;
  };

  bool IsOn() const;
  void RestartWindowIfOver(int64_t now);
  void TrimIndexCache(int64_t now);
  uint64_t MergeIndexOf(const std::string& key, int64_t now, bool* is_new);

  Settings settings_;
  int64_t window_start_ = 0;
  // Ordered maps: the keys are the guest's, which could choose them to collide in a hash table.
  std::map<std::string, uint64_t> counts_;
  std::map<std::string, MergeIndexEntry> indexes_;
  std::string key_;  // kept between calls for its capacity
};

}  // namespace kata
