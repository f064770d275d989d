#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/data/DataFilter/EventView.h"

namespace kata {

// One test of one field.
struct ProcChainStaticRuleItem {
  enum class Match { kContains = 0, kRange = 1, kExact = 2, kPrefix = 3, kSuffix = 4 };

  FieldRef field;
  std::string value;
  Match match = Match::kContains;
  // The bounds of a range, both inclusive.
  int64_t low = 0;
  int64_t high = 0;
};

// An AND or an OR of tests and of further groups.
struct ProcChainRuleGroup {
  enum class Op { kUnknown, kAnd, kOr };

  Op op = Op::kUnknown;  // matches nothing
  uint64_t rule_id = 0;
  std::vector<ProcChainStaticRuleItem> rules;
  std::vector<ProcChainRuleGroup> children;
};

// The static whitelist: a list of groups, any of which may match an event. For process events the
// groups that demand an exact "filepath" are filed under it, so their number does not slow a match
// down. Owned by a rule set, and used only under the rule manager's lock.
class CProcChainStaticRule {
 public:
  explicit CProcChainStaticRule(EventKind kind);
  CProcChainStaticRule(const CProcChainStaticRule&) = delete;
  CProcChainStaticRule& operator=(const CProcChainStaticRule&) = delete;

  void AddRuleGroup(ProcChainRuleGroup group);
  void Clear();

  // True with the id of a top-level group that matches. Filed groups come first, the simplest
  // before the others; among equals the one added first wins.
  bool Match(const EventView& event, uint64_t* rule_id) const;

 private:
  using Groups = std::vector<const ProcChainRuleGroup*>;

  // The groups that demand one value of the key field.
  struct StaticIndexEntry {
    const ProcChainRuleGroup* exact = nullptr;  // demands nothing else
    // Demand besides only this value of the second field.
    std::unordered_map<std::string_view, const ProcChainRuleGroup*> by_second_field;
    Groups candidates;
  };

  void SetIndexFields(FieldRef key_field, FieldRef second_field);
  // False for a group that cannot be filed.
  bool IndexRuleGroup(const ProcChainRuleGroup& group);
  const ProcChainRuleGroup* MatchIndexed(const EventView& event) const;

  bool index_on_ = false;
  FieldRef key_field_;
  FieldRef second_field_;

  // A deque moves no element as it grows: the members below point into it.
  std::deque<ProcChainRuleGroup> groups_;
  std::unordered_map<std::string_view, StaticIndexEntry> index_;
  Groups unindexed_;
};

}  // namespace kata
