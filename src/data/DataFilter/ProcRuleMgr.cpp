#include "src/data/DataFilter/ProcRuleMgr.h"

#include <algorithm>

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/common/RuleFile.h"
#include "src/data/DataFilter/ProcRuleXml.h"

namespace kata {

bool CProcChainRuleMgr::Init() {
  vrn::CMutexLockUtil hold(lock_);
  for (ProcChainRuleSet& set : sets_.values) set.CreateRules();
  return HasRules();
}

void CProcChainRuleMgr::ReleaseRules() {
  vrn::CMutexLockUtil hold(lock_);
  for (ProcChainRuleSet& set : sets_.values) set.ReleaseRules();
}

bool CProcChainRuleMgr::HasRules() const {
  return std::all_of(std::begin(sets_.values), std::end(sets_.values),
                     [](const ProcChainRuleSet& set) { return set.HasRules(); });
}

bool CProcChainRuleMgr::LoadRuleFile(const std::string& path) {
  // Matching goes on while the file is read and deciphered.
  std::string text;
  if (!ReadRuleFile(path, &text)) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain rule decryto fail.");
    return false;
  }
  return ParseRuleXml(text);
}

bool CProcChainRuleMgr::ParseRuleXml(const std::string& text) {
  vrn::CMutexLockUtil hold(lock_);
  return HasRules() && ApplyRuleXml(text, &sets_);
}

void CProcChainRuleMgr::SetProfileMode(int32_t mode) {
  vrn::CMutexLockUtil hold(lock_);
  for (const ProcChainRuleSet& set : sets_.values) {
    if (set.ccp_rule) set.ccp_rule->SetMode(static_cast<CProcChainProfileRule::Mode>(mode));
  }
}

bool CProcChainRuleMgr::MatchStatic(EventKind kind, const EventView& event, uint64_t* rule_id) {
  vrn::CMutexLockUtil hold(lock_);
  const auto& rule = sets_[kind].static_rule;
  return rule && rule->Match(event, rule_id);
}

bool CProcChainRuleMgr::MatchMerge(EventKind kind, const EventView& event, uint64_t* merge_index,
                                   bool* is_new) {
  vrn::CMutexLockUtil hold(lock_);
  const auto& rule = sets_[kind].merge_rule;
  return rule && rule->Match(event, merge_index, is_new);
}

bool CProcChainRuleMgr::MatchProfile(EventKind kind, const EventView& event, uint64_t* entry_id,
                                     std::string* ccp, bool* log_match) {
  vrn::CMutexLockUtil hold(lock_);
  const auto& rule = sets_[kind].ccp_rule;
  return rule && rule->Match(event, entry_id, ccp, log_match);
}

uint32_t CProcChainRuleMgr::GetMergeCacheCount(EventKind kind) {
  vrn::CMutexLockUtil hold(lock_);
  return sets_[kind].HasRules() ? sets_[kind].merge_rule->GetCacheSize() : 0;
}

uint32_t CProcChainRuleMgr::GetProfileCacheCount(EventKind kind) {
  vrn::CMutexLockUtil hold(lock_);
  return sets_[kind].HasRules() ? sets_[kind].ccp_rule->GetActiveCacheSize() : 0;
}

uint32_t CProcChainRuleMgr::TakeCacheLimit(EventKind kind) {
  vrn::CMutexLockUtil hold(lock_);
  return sets_[kind].HasRules() ? sets_[kind].ccp_rule->TakeEvictionCount() : 0;
}

uint32_t CProcChainRuleMgr::TakeCpfCacheLimit(EventKind kind) {
  vrn::CMutexLockUtil hold(lock_);
  return sets_[kind].HasRules() ? sets_[kind].ccp_rule->TakeCpfEvictionCount() : 0;
}

std::string CProcChainRuleMgr::GetMonitorInfo() {
  vrn::CMutexLockUtil hold(lock_);
  return vrn::CStringUtil::strprintf(
      "Kata ProcChainRule==>ProcMergeSize:%u,ProcProfileSize:%u,ConnMergeSize:%u,"
      "ConnProfileSize:%u,ProcFileMergeSize:%u,ProcFileProfileSize:%u",
      GetProcMergeCacheCount(), GetProcProfileCacheCount(), GetConnMergeCacheCount(),
      GetConnProfileCacheCount(), GetProcFileMergeCacheCount(), GetProcFileProfileCacheCount());
}

}  // namespace kata
