#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/data/DataFilter/EventView.h"
#include "src/data/DataFilter/ProfileCacheFile.h"
#include "src/data/DataFilter/ProfileKeyBuilder.h"

namespace kata {

// The learned whitelist ("CCP", command-chain profile): matches an event whose command chain, with
// some chosen fields, has been seen often enough. It counts plain keys in the old cache and
// extended keys in the new one, which it also keeps in a file. Owned by a rule set, and used only
// under the rule manager's lock.
class CProcChainProfileRule {
 public:
  // Any other number acts as kBothCaches.
  enum class Mode : int32_t {
    kOldCache = 0,
    kNewCache = 1,
    kBothCaches = 2,  // the old one decides; the new one only sets the log-match flag
  };

  struct Settings {
    uint32_t size_limit = 100000;    // entries in a cache; 0 switches the rule off
    uint32_t count_limit = 10;       // events that the old cache lets pass; 0 likewise
    uint32_t count_limit_new = 10;   // events that the new cache lets pass
    uint32_t time_limit = 0;         // seconds in a counting window; 0 for no end
    uint32_t time_min_interval = 0;  // a matching key still passes once in so many seconds
    uint64_t md5_calc_limit = 214;   // a longer extended key is stored as a digest
    bool quick_mode_enable = true;   // halves count_limit_new in the rule's first week
    ProfileKeySettings key;
    std::vector<KeyField> fields;
    std::map<std::string, std::string> functions;  // predicates of the field-list check
  };

  explicit CProcChainProfileRule(EventKind kind);
  CProcChainProfileRule(const CProcChainProfileRule&) = delete;
  CProcChainProfileRule& operator=(const CProcChainProfileRule&) = delete;

  // Restores the size, count, time and command-line limits, and empties the fields and functions.
  // The other settings, the mode and what was learned stay.
  void Reset();
  Settings& settings() { return settings_; }
  void SetMode(Mode mode) { mode_ = mode; }

  // Give the rule its cache file, and read it.
  bool SetCacheName(std::string_view set_name);
  bool LoadCache();

  // Counts the event and answers whether it is whitelisted. An event without a command chain or a
  // service process leaves the outputs alone. Otherwise `*ccp` gets the chain's key, `*entry_id`
  // the number of its entry in the deciding cache, and `*log_match`, which the caller has cleared,
  // whether the new cache whitelists it. Now and then the call also writes the cache file.
  bool Match(const EventView& event, uint64_t* entry_id, std::string* ccp, bool* log_match);

  // The entries of the deciding cache.
  uint32_t GetActiveCacheSize() const;
  // How often a cache overflowed since the last call.
  uint32_t TakeEvictionCount() { return std::exchange(eviction_count_, 0); }

  // The field-list check ("CPFDDP"). Rule files may configure it, but it whitelists nothing and
  // has no cache that could overflow.
  bool CheckCpf(const EventView& /*event*/) const { return false; }
  uint32_t TakeCpfEvictionCount() { return 0; }

 private:
  void MaintainCaches(EventView::Form form, int64_t now);
  void CleanCaches(const char* log_prefix, int64_t now);
  void EvictFromFullCaches(const char* log_prefix);
  void SaveCacheIfDue(EventView::Form form, int64_t now);

  std::string NewCacheKey(std::string key) const;
  // Each gives the number of the key's entry, and answers whether the key is whitelisted.
  bool CountInOldCache(std::string key, int64_t now, uint64_t* entry_id);
  bool CountInNewCache(std::string key, int64_t now, uint64_t* entry_id);
  bool IsWindowOver(const CacheEntry& entry, int64_t now) const;
  uint64_t NewCacheThreshold(int64_t now) const;

  const FieldRef cmd_chain_;
  const FieldRef srv_cmd_;
  const FieldRef srv_comm_;

  Settings settings_;
  Mode mode_ = Mode::kNewCache;
  const ProfileKeyBuilder key_builder_{&settings_.key};

  ProfileCache old_cache_;
  ProfileCache new_cache_;
  uint32_t eviction_count_ = 0;
  ProfileCacheFile file_;
  std::string cache_name_ = "unknown";

  // Seconds since the epoch.
  const int64_t creation_time_;
  int64_t last_clean_;
  int64_t next_save_;
};

}  // namespace kata
