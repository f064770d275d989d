/*
 * Builds the four rules of one kind of event together and drops them together, with a cache file
 * for the learned profile alone.
 */
#include "src/data/DataFilter/ProcChainRuleSet.h"

namespace kata {
namespace {

constexpr PerKind<std::string_view> kSetNames = {{"proc", "conn", "procfile"}};

}  // namespace

void ProcChainRuleSet::CreateRules() {
  if (HasRules()) return;
  merge_rule = std::make_unique<CProcChainMergeRule>();
  ccp_rule = std::make_unique<CProcChainProfileRule>(kind);
  // Without its file the rule simply learns anew.
  ccp_rule->SetCacheName(kSetNames[kind]);
  // The name has to be set first, since it selects the file that is read here.
  ccp_rule->LoadCache();
  cpfddp_rule = std::make_unique<CProcChainProfileRule>(kind);
  static_rule = std::make_unique<CProcChainStaticRule>(kind);
}

void ProcChainRuleSet::ReleaseRules() {
  merge_rule.reset();
  ccp_rule.reset();
  cpfddp_rule.reset();
  static_rule.reset();
}

}  // namespace kata
