// The profile rule's cache file. The input is the file, and the command line of a guest's event,
// which is learned and saved with the rest.

#include "src/common/JsonWriter.h"
#include "src/data/DataFilter/ProcChainProfileRule.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempDir.h"

namespace {

constexpr char kSetName[] = "fuzz";
// Enough of both for the rule to clean its caches and to write its file.
constexpr int kEvents = 10;
constexpr uint64_t kSecondsLater = 4000;

kata::ProfileCache Load(const kata::ProfileCacheFile& file) {
  kata::ProfileCache cache;
  file.LoadCache(
      [&](std::string_view key, const kata::CacheEntry& entry) { cache.emplace(key, entry); });
  return cache;
}

// The file's numbers are signed and 32 bits wide.
bool Survived(int64_t saved, int64_t loaded) { return loaded == saved || saved > INT32_MAX; }

void RequireSavedAsLoaded(const kata::ProfileCacheFile& file) {
  const kata::ProfileCache loaded = Load(file);
  Require(file.SaveCache(loaded), "the cache is saved");
  for (const auto& [key, entry] : Load(file)) {
    const auto before = loaded.find(key);
    Require(before != loaded.end(), "saving invents no key", key);
    const kata::CacheEntry& saved = before->second;
    Require(Survived(saved.count, entry.count) && Survived(saved.last_seen, entry.last_seen) &&
                Survived(saved.window_start, entry.window_start),
            "an entry comes back as it was saved", key);
  }
}

void Learn(const std::string& cmdline) {
  FakeClock clock;
  kata::CProcChainProfileRule rule(kata::EventKind::kProc);
  rule.settings().time_limit = kSecondsLater;
  rule.settings().size_limit = kEvents;
  rule.settings().fields.push_back({{kata::EventKind::kProc, "cmdline"}});
  Require(rule.SetCacheName(kSetName) && rule.LoadCache(), "the cache is loaded");

  JsonWriter chain;
  chain.StartArray().StartObject().Member("1", cmdline).EndObject().EndArray();
  const kata::EventView::StringMap event = {
      {"cmd_chain", chain.Text()}, {"cmdline", cmdline}, {"srv_cmd", "init"}};
  clock.AdvanceSeconds(kSecondsLater);
  for (int i = 0; i < kEvents; ++i) {
    uint64_t id = 0;
    std::string ccp;
    bool log_match = false;
    const bool filtered = rule.Match(event, &id, &ccp, &log_match);
    Require(i > 0 || !filtered, "no file hides the first event after a restart");
  }
}

}  // namespace

void FuzzOne(std::string_view input) {
  const auto [text, cmdline] = SplitInput<2>(input);
  WriteFile(fuzz_host::AppDir() + "/../../globalcfg/cache/kata_ccpcache_" + kSetName, text);
  kata::ProfileCacheFile file;
  Require(file.SetCacheName(kSetName), "the cache has a directory");
  RequireSavedAsLoaded(file);

  const size_t known = Load(file).size();
  Learn(cmdline);
  Require(Load(file).size() <= known + 1, "a command line cannot write lines of its own");
}
