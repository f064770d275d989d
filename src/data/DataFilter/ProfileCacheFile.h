#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kata {

// What the profile rule knows of one key. Times are seconds since the epoch.
struct CacheEntry {
  int64_t last_seen = 0;
  int64_t window_start = 0;
  int64_t last_pass = 0;  // when an event was last let through on purpose
  uint32_t count = 0;     // events in this window
  uint64_t id = 0;
  bool loaded = false;  // came from the file, and has not been seen since
};

// An ordered map: the keys are the guest's, which could choose them to collide in a hash table.
using ProfileCache = std::map<std::string, CacheEntry, std::less<>>;

// The file in which a profile rule keeps what it has learned across restarts. Each line is
// "LAST_SEEN COUNT WINDOW_START KEY", oldest first; the key runs to the end of the line.
class ProfileCacheFile {
 public:
  using EntrySink = std::function<void(std::string_view key, const CacheEntry& entry)>;

  // Names the file after a rule set and makes its directory. Until that has succeeded, the other
  // two fail.
  bool SetCacheName(std::string_view set_name);
  // Hands over the entry of each well-formed line.
  bool LoadCache(const EntrySink& sink) const;
  // Replaces the file with the most recently seen entries. The old file stays when this fails or
  // there is nothing to write.
  bool SaveCache(const ProfileCache& cache) const;

 private:
  std::string path_;
};

}  // namespace kata
