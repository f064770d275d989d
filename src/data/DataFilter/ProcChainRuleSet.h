#pragma once

#include <memory>

#include "src/data/DataFilter/ProcChainMergeRule.h"
#include "src/data/DataFilter/ProcChainProfileRule.h"
#include "src/data/DataFilter/ProcChainStaticRule.h"

namespace kata {

// The rules of one kind of event: all four, or none. The rule manager owns it and guards it.
struct ProcChainRuleSet {
  explicit ProcChainRuleSet(EventKind kind) : kind(kind) {}
  ~ProcChainRuleSet() { ReleaseRules(); }

  // Reads the profile's cache file. A set that has its rules keeps them.
  void CreateRules();
  // Writes no cache file.
  void ReleaseRules();
  bool HasRules() const { return merge_rule && ccp_rule && cpfddp_rule && static_rule; }

  const EventKind kind;
  std::unique_ptr<CProcChainMergeRule> merge_rule;
  std::unique_ptr<CProcChainProfileRule> ccp_rule;
  std::unique_ptr<CProcChainProfileRule> cpfddp_rule;  // configured, but never matched
  std::unique_ptr<CProcChainStaticRule> static_rule;
};

}  // namespace kata
