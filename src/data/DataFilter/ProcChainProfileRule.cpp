/*
 * Learns which command chains are common by counting events per key, and whitelists a key once its
 * count exceeds a limit. A match tidies the caches, builds a plain and, if needed, an extended key
 * from the chain, appends the configured field values, and counts the result in one cache or both,
 * as the mode says. Entries carry their window, count and id, and the new cache is also seeded
 * from and saved to a file. Nothing runs in the background: expiry, eviction and saving all ride
 * on calls to Match.
 */
#include "src/data/DataFilter/ProcChainProfileRule.h"

#include "host/api/AlgorithmUtil.h"
#include "host/api/Log.h"
#include "src/common/Format.h"
#include "src/data/DataFilter/CompactKey.h"
#include "src/data/DataFilter/Eviction.h"

namespace kata {
namespace {

constexpr int64_t kQuickModeSeconds = 604800;
constexpr int64_t kCleanPeriodSeconds = 3600;
constexpr int64_t kFirstSaveSeconds = 600;
constexpr int64_t kSavePeriodSeconds = 3600;
constexpr int kCallsPerSaveCheck = 10;
constexpr int kMaxSaveCalls = 100000;
constexpr size_t kDigestKeyPrefixLength = 6;

// Shared by all profile rules, under the rule manager's lock.
uint64_t g_last_old_entry_id = 0;
uint64_t g_last_new_entry_id = 0;
int g_save_calls[EventView::kFormCount] = {};

// The key's entry, and whether it is new.
std::pair<CacheEntry*, bool> FindOrAdd(std::string key, ProfileCache* cache, uint64_t* last_id) {
  const auto [position, added] = cache->try_emplace(std::move(key));
  if (added) position->second.id = ++*last_id;
  return {&position->second, added};
}

}  // namespace

CProcChainProfileRule::CProcChainProfileRule(EventKind kind)
    : cmd_chain_(kind, "cmd_chain"),
      srv_cmd_(kind, "srv_cmd"),
      srv_comm_(kind, "srv_comm"),
      creation_time_(NowSeconds()),
      last_clean_(creation_time_),
      next_save_(creation_time_ + kFirstSaveSeconds) {}

void CProcChainProfileRule::Reset() {
  const Settings defaults;
  settings_.size_limit = defaults.size_limit;
  settings_.count_limit = defaults.count_limit;
  settings_.count_limit_new = defaults.count_limit_new;
  settings_.time_limit = defaults.time_limit;
  settings_.key.cmdline_limit = defaults.key.cmdline_limit;
  settings_.fields.clear();
  settings_.functions.clear();
  eviction_count_ = 0;
}

bool CProcChainProfileRule::SetCacheName(std::string_view set_name) {
  cache_name_ = set_name;
  return file_.SetCacheName(set_name);
}

bool CProcChainProfileRule::LoadCache() {
  return file_.LoadCache([this](std::string_view key, const CacheEntry& entry) {
    const auto [position, added] = new_cache_.emplace(key, entry);
    // The id is assigned here, whatever the loaded entry holds, so that it comes from this
    // process's sequence. A key that is already cached keeps its entry and its id.
    if (added) position->second.id = ++g_last_new_entry_id;
  });
}

uint32_t CProcChainProfileRule::GetActiveCacheSize() const {
  return (mode_ == Mode::kNewCache ? new_cache_ : old_cache_).size();
}

bool CProcChainProfileRule::Match(const EventView& event, uint64_t* entry_id, std::string* ccp,
                                  bool* log_match) {
  if (settings_.count_limit == 0 || settings_.size_limit == 0) return false;
  const std::string_view chain = event.Text(cmd_chain_);
  const bool has_srv_cmd = HasValue(event.Text(srv_cmd_));
  const std::string_view srv_comm = event.Text(srv_comm_);
  if (!HasValue(chain) || !(has_srv_cmd || HasValue(srv_comm))) return false;

  const int64_t now = NowSeconds();
  // Tidying comes before counting, so it cannot remove the entry that this call is about to use. A
  // cache may therefore stand one entry above its limit between calls.
  MaintainCaches(event.form(), now);

  ProfileKeys keys = key_builder_.BuildKey(chain, mode_ != Mode::kOldCache);
  *ccp = std::move(keys.plain);
  std::string values;
  // The key is handed out before the fields are read, so an event whose fields cannot be appended
  // leaves with a ccp but is not counted.
  if (ccp->empty() || !event.AppendKey(settings_.fields, &values)) return false;
  // Without a srv_cmd the srv_comm becomes part of the key, which keeps the same chain under
  // different services apart.
  if (!has_srv_cmd) values.append(srv_comm).push_back(' ');

  if (mode_ != Mode::kOldCache) {
    *log_match = CountInNewCache(NewCacheKey(keys.extended + values), now, entry_id);
  }
  // With both caches in use the old one must come second: each call writes the entry id, and the
  // last one, from the deciding cache, has to stand.
  if (mode_ != Mode::kNewCache) return CountInOldCache(CompactKey(*ccp + values), now, entry_id);
  *ccp = std::move(keys.extended);
  return *log_match;
}

void CProcChainProfileRule::MaintainCaches(EventView::Form form, int64_t now) {
  const char* log_prefix = form == EventView::Form::kJsonObject ? "kata " : "";
  if (settings_.time_limit != 0) CleanCaches(log_prefix, now);
  EvictFromFullCaches(log_prefix);
  SaveCacheIfDue(form, now);
}

void CProcChainProfileRule::CleanCaches(const char* log_prefix, int64_t now) {
  // Worked out once for both caches, because cleaning the first sets last_clean_ and would make
  // the second look as if it were not due.
  const bool due = last_clean_ + kCleanPeriodSeconds < now;
  const auto clean = [&](ProfileCache* cache, const char* title) {
    if (!due && cache->size() <= settings_.size_limit) return;
    // An entry whose window is over would start again from a count of 1 at its next event, so
    // removing it costs little more than its id.
    std::erase_if(*cache, [&](const auto& entry) {
      return entry.second.window_start + settings_.time_limit < now;
    });
    last_clean_ = now;
    VRN_LOG(kInfo, "%s%s limit:%u and over time cache clean now size :[%zu] cache type [%s]",
            log_prefix, title, settings_.size_limit, cache->size(), cache_name_.c_str());
  };
  clean(&old_cache_, "cmdchain cache");
  clean(&new_cache_, "cmdchain cache new");
}

void CProcChainProfileRule::EvictFromFullCaches(const char* log_prefix) {
  const auto evict = [&](ProfileCache* cache, const char* title) {
    // Runs after the expiry, so only a cache that is still too large loses entries. With a time
    // limit of 0 nothing expires, and this alone bounds the size.
    if (cache->size() <= settings_.size_limit) return;
    EvictLeastRecentlySeen(cache);
    ++eviction_count_;
    VRN_LOG(kInfo, "%s%s limit:%u cache type [%s]", log_prefix, title, settings_.size_limit,
            cache_name_.c_str());
  };
  evict(&old_cache_, "cmdchain cache");
  evict(&new_cache_, "cmdchain new cache");
}

void CProcChainProfileRule::SaveCacheIfDue(EventView::Form form, int64_t now) {
  // The counter belongs to the form and is shared by all profile rules, so a rule saves only when
  // one of its own calls lands on a multiple of ten after its due time.
  int& calls = g_save_calls[static_cast<size_t>(form)];
  if (calls > kMaxSaveCalls) calls = 1;
  if (++calls % kCallsPerSaveCheck != 0 || now <= next_save_) return;
  file_.SaveCache(new_cache_);
  // Counted from the previous due time rather than from now: the due times lie 600, 4200 and 7800
  // seconds after the rule's creation, and so on.
  next_save_ += kSavePeriodSeconds;
}

std::string CProcChainProfileRule::NewCacheKey(std::string key) const {
  // At the default limit a key of 214 bytes is stored whole, while one of 215 becomes its first 6
  // bytes, an underscore and the hex MD5 of the entire key.
  if (key.size() <= settings_.md5_calc_limit) return key;
  return key.substr(0, kDigestKeyPrefixLength) + "_" +
         vrn::CAlgorithmUtil::toHex(vrn::CAlgorithmUtil::GetBufferMD5(key));
}

bool CProcChainProfileRule::CountInOldCache(std::string key, int64_t now, uint64_t* entry_id) {
  const auto [entry, added] = FindOrAdd(std::move(key), &old_cache_, &g_last_old_entry_id);
  *entry_id = entry->id;
  // A new key and one whose window is over are treated alike: the count starts at 1 and the event
  // passes. The id is read before the entry is overwritten, so it survives the restart.
  if (added || IsWindowOver(*entry, now)) {
    *entry = {.last_seen = now, .window_start = now, .count = 1, .id = entry->id};
    return false;
  }
  entry->last_seen = now;
  // With a limit of 10 the first ten events of a window pass, and the eleventh, counted as 11, is
  // whitelisted.
  return ++entry->count > settings_.count_limit;
}

bool CProcChainProfileRule::CountInNewCache(std::string key, int64_t now, uint64_t* entry_id) {
  const auto [entry, added] = FindOrAdd(std::move(key), &new_cache_, &g_last_new_entry_id);
  *entry_id = entry->id;
  if (added || IsWindowOver(*entry, now)) {
    *entry = {.last_seen = now, .window_start = now, .last_pass = now, .count = 1, .id = entry->id};
    return false;
  }
  entry->last_seen = now;
  ++entry->count;

  // The server gets to see a key once after a restart, and once in each interval.
  const uint32_t interval = settings_.time_min_interval;
  // The exchange stands first so that the loaded flag is cleared even when the interval is due as
  // well; otherwise the key would get a second free pass. Such a pass keeps the count: with an
  // interval of 60 and a last pass at 1000, the event at 1060 passes, and the one at 1061 is
  // judged by its count again.
  if (std::exchange(entry->loaded, false) ||
      (interval != 0 && now >= entry->last_pass + interval)) {
    entry->last_pass = now;
    return false;
  }
  return entry->count > NewCacheThreshold(now);
}

bool CProcChainProfileRule::IsWindowOver(const CacheEntry& entry, int64_t now) const {
  // Without a time limit a window never ends, so counts only grow until the entry is evicted.
  return settings_.time_limit != 0 && now >= entry.window_start + settings_.time_limit;
}

uint64_t CProcChainProfileRule::NewCacheThreshold(int64_t now) const {
  const uint64_t limit = settings_.count_limit_new;
  const bool quick = settings_.quick_mode_enable && now < creation_time_ + kQuickModeSeconds;
  // Rounded up, so a limit of 10 becomes 5 and a limit of 1 stays 1. The week runs from the
  // creation of this object, so a rule that is created anew starts it again.
  return quick ? (limit + 1) / 2 : limit;
}

}  // namespace kata
