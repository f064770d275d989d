#include <gtest/gtest.h>

#include "src/data/DataFilter/ProcChainMergeRule.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestHost.h"

namespace kata {
namespace {

class ProcChainMergeRuleTest : public testing::Test {
 protected:
  ProcChainMergeRuleTest() { Configure(); }

  void Configure() {
    rule.Reset();
    rule.settings().fields = {{{EventKind::kProc, "comm"}}};
  }
  // "-" for an event that is not merged, else its index, with a "!" when that is new.
  std::string See(const std::string& comm) {
    uint64_t index = 0;
    bool is_new = true;
    const bool merged = rule.Match(EventView::StringMap{{"comm", comm}}, &index, &is_new);
    return (merged ? std::to_string(index) : "-") + (is_new ? "!" : "");
  }
  std::string SeeTwice(const std::string& comm) {
    See(comm);
    return See(comm);
  }
  void MergeMany(int first, int count) {
    for (int i = first; i < first + count; ++i) SeeTwice(std::to_string(i));
  }

  TestHost host;
  FakeClock clock;
  CProcChainMergeRule rule;
};

TEST_F(ProcChainMergeRuleTest, RepeatsWithinAWindowShareAnIndex) {
  EXPECT_EQ(See("a"), "-");
  EXPECT_EQ(See("a"), "1!");
  EXPECT_EQ(SeeTwice("b"), "2!");
  EXPECT_EQ(SeeTwice("N/A"), "-");
  EXPECT_EQ(rule.GetCacheSize(), 2u);

  clock.AdvanceSeconds(5);
  EXPECT_EQ(See("a"), "1");
  clock.AdvanceSeconds(1);
  EXPECT_EQ(See("a"), "-");
  Configure();
  EXPECT_EQ(See("a"), "1");

  // A day after it was announced, the index is new again.
  clock.AdvanceSeconds(86400 - 6);
  EXPECT_EQ(SeeTwice("a"), "1");
  clock.AdvanceSeconds(1);
  EXPECT_EQ(See("a"), "1!");
  EXPECT_EQ(See("a"), "1");
}

TEST_F(ProcChainMergeRuleTest, LimitsDelayRestartOrSwitchOff) {
  rule.settings().count_limit = 3;
  rule.settings().size_limit = 2;
  EXPECT_EQ(SeeTwice("a"), "-");
  EXPECT_EQ(SeeTwice("a"), "1!");
  See("b");
  EXPECT_EQ(See("a"), "-");

  using Settings = CProcChainMergeRule::Settings;
  for (const auto limit : {&Settings::time_limit, &Settings::size_limit, &Settings::count_limit}) {
    Configure();
    rule.settings().*limit = 0;
    EXPECT_EQ(SeeTwice("a"), "-");
  }
  rule.Reset();
  EXPECT_EQ(SeeTwice("a"), "-");
}

TEST_F(ProcChainMergeRuleTest, AFullIndexCacheDropsStaleEntriesFirstAndThenTheLeastRecent) {
  rule.settings().size_limit = 100'000;
  SeeTwice("stale");
  clock.AdvanceSeconds(86401);
  MergeMany(0, 1229);
  clock.AdvanceSeconds(1);
  MergeMany(1229, 4096 - 1229);
  EXPECT_EQ(See("1229"), "1231");
  EXPECT_EQ(host.CountLogged("kata index cache limit"), 0);

  MergeMany(4096, 1);
  EXPECT_EQ(See("1229"), "1231");
  EXPECT_EQ(host.CountLogged(vrn::VrnLogLevel::kInfo, "kata index cache limit:4096"), 1);
  EXPECT_EQ(See("1228"), "4099!");
}

}  // namespace
}  // namespace kata
