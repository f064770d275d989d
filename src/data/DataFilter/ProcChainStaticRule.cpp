/*
 * Decides whether an event matches one of a list of AND/OR groups, and gives the id of the group
 * that did. Added groups are stored first and then either filed by the exact key value they demand
 * or put on a list that is tried one by one. A match looks up the event's key value, tries what is
 * filed there, and falls back to the list. The index holds pointers and string views into the
 * stored groups, so these must stay in place and unchanged while it exists.
 */
#include "src/data/DataFilter/ProcChainStaticRule.h"

#include <algorithm>
#include <span>

#include "host/api/StringUtil.h"
#include "src/common/Text.h"

namespace kata {
namespace {

using Item = ProcChainStaticRuleItem;
using Group = ProcChainRuleGroup;

// Text that does not convert to a decimal number fails the test, whatever the bounds are.
bool IsInRange(std::string_view text, const Item& item) {
  bool is_number = false;
  const int64_t number = vrn::CStringUtil::StringToInt(text, &is_number, kDecimal);
  return is_number && item.low <= number && number <= item.high;
}

bool MatchRuleValue(std::string_view text, const Item& item) {
  switch (item.match) {
    case Item::Match::kContains:
      return vrn::CStringUtil::stringContains(text, item.value);
    case Item::Match::kRange:
      return IsInRange(text, item);
    case Item::Match::kExact:
      return text == item.value;
    case Item::Match::kPrefix:
      return text.starts_with(item.value);
    case Item::Match::kSuffix:
      return text.ends_with(item.value);
  }
  return false;
}

// The XML parser limits how deep groups nest.
bool EvalGroup(const Group& group, const EventView& event) {
  if (group.op == Group::Op::kUnknown) return false;
  // One pass settles an OR, and one failure an AND.
  const bool decisive = group.op == Group::Op::kOr;
  for (const Item& item : group.rules) {
    if (MatchRuleValue(event.Text(item.field), item) == decisive) return decisive;
  }
  for (const Group& child : group.children) {
    if (EvalGroup(child, event) == decisive) return decisive;
  }
  // Nothing was decisive: an AND has had no failure and matches, an OR has had no pass and does
  // not. So an empty AND matches every event, and an empty OR none.
  return !decisive;
}

const Group* FirstMatch(const std::vector<const Group*>& groups, const EventView& event) {
  for (const Group* group : groups) {
    if (EvalGroup(*group, event)) return group;
  }
  return nullptr;
}

// The test keeps a reference to the field, which must outlive it; the callers pass members of the
// rule.
auto IsExactTestOf(const FieldRef& field) {
  return [&field](const Item& item) {
    return item.match == Item::Match::kExact && item.field.name == field.name;
  };
}

// When all that an AND group demands besides `key` is that one of some tests passes, those tests.
std::span<const Item> AlternativesBeside(const Item& key, const Group& group) {
  if (group.rules.size() == 2 && group.children.empty()) {
    // The other test is found by address, so `key` must be the element inside the group and not a
    // copy.
    return {&key == &group.rules.front() ? &group.rules.back() : &group.rules.front(), 1};
  }
  // For example, a filepath test beside an OR of two cmdline tests yields those two, and the group
  // can then be filed under both values.
  if (group.rules.size() == 1 && group.children.size() == 1) {
    const Group& child = group.children.front();
    if (child.op == Group::Op::kOr && child.children.empty()) return child.rules;
  }
  return {};
}

}  // namespace

CProcChainStaticRule::CProcChainStaticRule(EventKind kind) {
  if (kind == EventKind::kProc) SetIndexFields({kind, "filepath"}, {kind, "cmdline"});
}

void CProcChainStaticRule::SetIndexFields(FieldRef key_field, FieldRef second_field) {
  index_on_ = true;
  key_field_ = std::move(key_field);
  second_field_ = std::move(second_field);
}

void CProcChainStaticRule::AddRuleGroup(Group group) {
  // Stored before it is indexed, because the index must refer to the stored group and its strings,
  // not to the argument.
  const Group& added = groups_.emplace_back(std::move(group));
  if (!index_on_ || !IndexRuleGroup(added)) unindexed_.push_back(&added);
}

void CProcChainStaticRule::Clear() {
  // The index and the list go before the groups that they point into.
  index_.clear();
  unindexed_.clear();
  groups_.clear();
}

bool CProcChainStaticRule::IndexRuleGroup(const Group& group) {
  if (group.op != Group::Op::kAnd) return false;
  // Only an AND can be filed by its key test: an OR might match through another branch when the
  // key value differs.
  const auto key = std::find_if(group.rules.begin(), group.rules.end(), IsExactTestOf(key_field_));
  if (key == group.rules.end()) return false;

  StaticIndexEntry& entry = index_[key->value];
  const std::span<const Item> others = AlternativesBeside(*key, group);
  if (group.rules.size() == 1 && group.children.empty()) {
    if (!entry.exact) entry.exact = &group;
  } else if (!others.empty() &&
             std::all_of(others.begin(), others.end(), IsExactTestOf(second_field_))) {
    for (const Item& item : others) entry.by_second_field.try_emplace(item.value, &group);
  } else {
    // Anything more complex is only narrowed down by its key value, and is evaluated in full at
    // match time.
    entry.candidates.push_back(&group);
  }
  return true;
}

bool CProcChainStaticRule::Match(const EventView& event, uint64_t* rule_id) const {
  const Group* group = MatchIndexed(event);
  if (!group) group = FirstMatch(unindexed_, event);
  if (group) *rule_id = group->rule_id;
  return group != nullptr;
}

const Group* CProcChainStaticRule::MatchIndexed(const EventView& event) const {
  // Also covers the kinds without an index, whose key field was never set.
  if (index_.empty()) return nullptr;
  const auto found = index_.find(event.Text(key_field_));
  if (found == index_.end()) return nullptr;

  const StaticIndexEntry& entry = found->second;
  // Returned without evaluation: the lookup has already proved its only test. The same holds below
  // for a hit on the second field, where both lookups together cover the group.
  if (entry.exact) return entry.exact;
  if (!entry.by_second_field.empty()) {
    const auto second = entry.by_second_field.find(event.Text(second_field_));
    if (second != entry.by_second_field.end()) return second->second;
  }
  return FirstMatch(entry.candidates, event);
}

}  // namespace kata
