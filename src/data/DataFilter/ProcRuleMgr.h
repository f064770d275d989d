#pragma once

#include <cstdint>
#include <string>

#include "host/api/Locks.h"
#include "src/common/MonitorRegistration.h"
#include "src/common/Singleton.h"
#include "src/data/DataFilter/ProcChainRuleSet.h"

namespace kata {

// Owns the rules of the three kinds of event, and is the only way to them. The filter front creates
// and releases it. Any thread may call: one lock covers each match and each load, so a match sees
// the old rules or the new ones, never a mixture.
class CProcChainRuleMgr final : public CSingleton<CProcChainRuleMgr>, public IMonitorInfo {
 public:
  // Creates the rules that are missing, with their defaults, and answers whether all exist. Without
  // rules nothing loads or matches, and every count is 0.
  bool Init();
  void ReleaseRules();

  // Changes the rules in place, as ApplyRuleXml describes; what they have learned stays.
  bool LoadRuleFile(const std::string& path);
  bool ParseRuleXml(const std::string& text);
  void SetProfileMode(int32_t mode);

  // Each is the Match of one rule of one set.
  bool MatchProcStatic(const EventView& event, uint64_t* rule_id) {
    return MatchStatic(EventKind::kProc, event, rule_id);
  }
  bool MatchConnStatic(const EventView& event, uint64_t* rule_id) {
    return MatchStatic(EventKind::kConn, event, rule_id);
  }
  bool MatchProcFileStatic(const EventView& event, uint64_t* rule_id) {
    return MatchStatic(EventKind::kProcFile, event, rule_id);
  }
  bool MatchProcMerge(const EventView& event, uint64_t* merge_index, bool* is_new) {
    return MatchMerge(EventKind::kProc, event, merge_index, is_new);
  }
  bool MatchConnMerge(const EventView& event, uint64_t* merge_index, bool* is_new) {
    return MatchMerge(EventKind::kConn, event, merge_index, is_new);
  }
  bool MatchProcProfile(const EventView& event, uint64_t* entry_id, std::string* ccp,
                        bool* log_match) {
    return MatchProfile(EventKind::kProc, event, entry_id, ccp, log_match);
  }
  bool MatchConnProfile(const EventView& event, uint64_t* entry_id, std::string* ccp,
                        bool* log_match) {
    return MatchProfile(EventKind::kConn, event, entry_id, ccp, log_match);
  }
  bool MatchProcFileProfile(const EventView& event, uint64_t* entry_id, std::string* ccp,
                            bool* log_match) {
    return MatchProfile(EventKind::kProcFile, event, entry_id, ccp, log_match);
  }

  // The sizes of the rules' caches.
  uint32_t GetProcMergeCacheCount() { return GetMergeCacheCount(EventKind::kProc); }
  uint32_t GetConnMergeCacheCount() { return GetMergeCacheCount(EventKind::kConn); }
  uint32_t GetProcFileMergeCacheCount() { return GetMergeCacheCount(EventKind::kProcFile); }
  uint32_t GetProcProfileCacheCount() { return GetProfileCacheCount(EventKind::kProc); }
  uint32_t GetConnProfileCacheCount() { return GetProfileCacheCount(EventKind::kConn); }
  uint32_t GetProcFileProfileCacheCount() { return GetProfileCacheCount(EventKind::kProcFile); }

  // How often they overflowed since the last call.
  uint32_t TakeProcProfileCacheLimit() { return TakeCacheLimit(EventKind::kProc); }
  uint32_t TakeConnProfileCacheLimit() { return TakeCacheLimit(EventKind::kConn); }
  uint32_t TakeProcFileProfileCacheLimit() { return TakeCacheLimit(EventKind::kProcFile); }
  uint32_t TakeProcProfileCpfCacheLimit() { return TakeCpfCacheLimit(EventKind::kProc); }
  uint32_t TakeConnProfileCpfCacheLimit() { return TakeCpfCacheLimit(EventKind::kConn); }
  uint32_t TakeProcFileProfileCpfCacheLimit() { return TakeCpfCacheLimit(EventKind::kProcFile); }

  std::string GetMonitorInfo() override;

 private:
  bool HasRules() const REQUIRES(lock_);

  bool MatchStatic(EventKind kind, const EventView& event, uint64_t* rule_id);
  bool MatchMerge(EventKind kind, const EventView& event, uint64_t* merge_index, bool* is_new);
  bool MatchProfile(EventKind kind, const EventView& event, uint64_t* entry_id, std::string* ccp,
                    bool* log_match);
  uint32_t GetMergeCacheCount(EventKind kind);
  uint32_t GetProfileCacheCount(EventKind kind);
  uint32_t TakeCacheLimit(EventKind kind);
  uint32_t TakeCpfCacheLimit(EventKind kind);

  vrn::CMutexUtil lock_;
  PerKind<ProcChainRuleSet> sets_ GUARDED_BY(lock_) = {{ProcChainRuleSet(EventKind::kProc),
                                                        ProcChainRuleSet(EventKind::kConn),
                                                        ProcChainRuleSet(EventKind::kProcFile)}};

  MonitorRegistration registration_{this};
};

}  // namespace kata
