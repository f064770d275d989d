#include <gtest/gtest.h>

#include <random>

#include "src/data/DataFilter/ProcChainStaticRule.h"

namespace kata {
namespace {

using Group = ProcChainRuleGroup;
using Item = ProcChainStaticRuleItem;
using Op = Group::Op;

Item Exact(std::string_view field, std::string value) {
  return {{EventKind::kProc, field}, std::move(value), Item::Match::kExact};
}

ProcFields Exec(std::string path, std::string cmdline, std::string comm = "") {
  ProcFields fields;
  fields[ProcField::kFilePath] = std::move(path);
  fields[ProcField::kCmdline] = std::move(cmdline);
  fields[ProcField::kComm] = std::move(comm);
  return fields;
}

// 0 when nothing matches.
uint64_t RuleIdFor(const CProcChainStaticRule& rule, const EventView& event) {
  uint64_t rule_id = 0;
  const bool matched = rule.Match(event, &rule_id);
  EXPECT_EQ(matched, rule_id != 0);
  return rule_id;
}

TEST(ProcChainStaticRuleTest, TheSimplestFiledGroupWins) {
  const Item path = Exact("filepath", "/x");
  const Group either = {Op::kOr, 0, {Exact("cmdline", "x -a"), Exact("cmdline", "x -b")}};
  CProcChainStaticRule rule(EventKind::kProc);
  rule.AddRuleGroup({Op::kAnd, 1});
  rule.AddRuleGroup({Op::kAnd, 2, {path, Exact("comm", "x")}});
  rule.AddRuleGroup({Op::kAnd, 3, {Exact("cmdline", "x -a"), path}});
  rule.AddRuleGroup({Op::kAnd, 4, {path}, {either}});
  EXPECT_EQ(RuleIdFor(rule, Exec("/x", "x -a", "x")), 3u);
  EXPECT_EQ(RuleIdFor(rule, Exec("/x", "x -b", "x")), 4u);
  EXPECT_EQ(RuleIdFor(rule, Exec("/x", "x -c", "x")), 2u);
  EXPECT_EQ(RuleIdFor(rule, Exec("/x", "x -c")), 1u);

  rule.AddRuleGroup({Op::kAnd, 5, {path}});
  rule.AddRuleGroup({Op::kAnd, 6, {path}});
  EXPECT_EQ(RuleIdFor(rule, Exec("/x", "x -a")), 5u);
  EXPECT_EQ(RuleIdFor(rule, Exec("/y", "x -a")), 1u);

  rule.Clear();
  EXPECT_EQ(RuleIdFor(rule, Exec("/x", "x -a")), 0u);
}

// Small groups over few values, so that every form of filing and its near misses come up.
class RandomRules {
 public:
  std::string Value() { return Pick({"a", "b", "ab"}); }

  Group NextGroup(int depth) {
    Group group = {depth == 0 ? Pick({Op::kAnd, Op::kAnd, Op::kAnd, Op::kOr, Op::kUnknown})
                              : Pick({Op::kOr, Op::kOr, Op::kAnd})};
    for (int items = Pick({0, 1, 1, 1, 2, 2, 3}); items > 0; --items) {
      const char* field =
          Pick({depth == 0 ? "filepath" : "cmdline", "filepath", "cmdline", "comm"});
      group.rules.push_back(Exact(field, Value()));
      if (Pick({true, false, false, false})) group.rules.back().match = Item::Match::kPrefix;
    }
    for (int children = depth < 2 ? Pick({0, 0, 0, 1, 1, 2}) : 0; children > 0; --children) {
      group.children.push_back(NextGroup(depth + 1));
    }
    return group;
  }

 private:
  template <class T>
  T Pick(std::initializer_list<T> choices) {
    return choices.begin()[random_() % choices.size()];
  }

  std::mt19937 random_{1};
};

TEST(ProcChainStaticRuleTest, TheIndexChangesNoVerdict) {
  RandomRules random;
  int matches = 0;
  int misses = 0;
  for (int round = 0; round < 3000; ++round) {
    CProcChainStaticRule indexed(EventKind::kProc);
    CProcChainStaticRule plain(EventKind::kConn);  // only process rules have an index
    for (uint64_t rule_id = 1; rule_id <= 3; ++rule_id) {
      Group group = random.NextGroup(0);
      group.rule_id = rule_id;
      indexed.AddRuleGroup(group);
      plain.AddRuleGroup(group);
    }
    for (int i = 0; i < 20; ++i) {
      const ProcFields event = Exec(random.Value(), random.Value(), random.Value());
      const bool expected = RuleIdFor(plain, event) != 0;
      ASSERT_EQ(RuleIdFor(indexed, event) != 0, expected) << "round " << round;
      ++(expected ? matches : misses);
    }
  }
  EXPECT_GT(std::min(matches, misses), 10'000);
}

}  // namespace
}  // namespace kata
