/*
 * Feeds PROCCHAIN documents to ApplyRuleXml, which writes into one rule set per event kind, and
 * then questions those sets. Whitelists are judged by the id that a small event gets back, merge
 * and profile rules by reading their settings, and faults by the return value and the logged
 * warning. The rules are created once per test and outlive each load, so applying a second
 * document in the same test shows what a reload replaces and what it leaves alone.
 */
#include "src/data/DataFilter/ProcRuleXml.h"
#include "tests/src/data/DataFilter/FilterFixture.h"

namespace kata {
namespace {

class ProcRuleXmlTest : public FilterFixture {
 protected:
  // The helpers and tests dereference static_rule, merge_rule and the profile rules without a null
  // check, so each set needs its rules before the first document is applied.
  ProcRuleXmlTest() {
    for (ProcChainRuleSet& set : sets.values) set.CreateRules();
  }

  bool Apply(const std::string& sections) {
    return ApplyRuleXml(Tag("PROCCHAIN", sections), &sets);
  }
  bool ApplyGroups(const std::string& groups) {
    return Apply(Tag("PROC", Tag("STATIC_WHITELIST", groups)));
  }
  // The id starts at 99, so a match that forgot to write it would not pass for 0, which is what a
  // group without RULEID reports.
  std::optional<uint64_t> RuleIdFor(const Values& event, EventKind kind = EventKind::kProc) {
    uint64_t rule_id = 99;
    return sets[kind].static_rule->Match(event, &rule_id) ? std::optional(rule_id) : std::nullopt;
  }
  // The names, with a '?' after those that are not forced.
  static std::string Spell(const std::vector<KeyField>& fields) {
    // Each name ends in a space, the last one too: an unforced cmdline followed by a forced uid
    // spells "cmdline? uid ".
    std::string text;
    for (const auto& [field, force] : fields) text += field.name + (force ? " " : "? ");
    return text;
  }

  PerKind<ProcChainRuleSet> sets = {{ProcChainRuleSet(EventKind::kProc),
                                     ProcChainRuleSet(EventKind::kConn),
                                     ProcChainRuleSet(EventKind::kProcFile)}};
  // Bound to an element of sets, and members are initialised in declaration order, so this has to
  // stay below sets.
  ProcChainRuleSet& proc = sets[EventKind::kProc];
};

// Text is compared with its case and spaces kept, after entities are resolved. Leaving MATCH out
// behaves like CONTAINS. TYPE 1 reads the text as a range that includes both ends, so 10 and 20
// pass while 9 and 21 fail. The value has to be a number as a whole: "15x", "" and "N/A" do not
// count as 15 or 0, and 4294967311, which is 2^32 + 15, must not wrap round to 15.
TEST_F(ProcRuleXmlTest, RulesTestTheirFieldAsWritten) {
  const struct {
    std::string attribute;
    std::string text;
    std::vector<std::string> passing;
    std::vector<std::string> failing;
  } cases[] = {
      {"MATCH='EXACT'", " a&amp;b ", {" a&b "}, {"a&b", " A&B ", ""}},
      {"MATCH='PREFIX'", "ab", {"ab", "abc"}, {"a", "cab"}},
      {"MATCH='SUFFIX'", "ab", {"ab", "cab"}, {"b", "abc"}},
      {"MATCH='CONTAINS'", "ab", {"cabc"}, {"a b"}},
      {"", "ab", {"cabc"}, {"a b"}},
      {"TYPE='1'", "10-20", {"10", "15", "20"}, {"9", "21", "-15", "15x", "4294967311"}},
      {"TYPE='1'", "0-999", {"0"}, {"N/A", "", "99999999999999999999"}},
      {"TYPE='0'", "10-20", {"x10-20y"}, {"15"}},
      // Skipped, which leaves an empty OR.
      {"TYPE='2'", "10-20", {}, {"15", "10-20"}},
      {"TYPE='1'", "10", {}, {"10"}},
      {"MATCH='bad'", "", {}, {""}},
  };
  for (const auto& [attribute, text, passing, failing] : cases) {
    SCOPED_TRACE(attribute + " " + text);
    // The first RULE names no FIELD. In an OR a single stray match would let the event through, so
    // the failing value 15 under TYPE 0 and TYPE 2 also shows that this rule adds nothing.
    ASSERT_TRUE(ApplyGroups("<RULELIST OP='OR'><RULE>15</RULE><RULE FIELD='uid' " + attribute +
                            ">" + text + "</RULE></RULELIST>"));
    for (const auto& value : passing) EXPECT_EQ(RuleIdFor({{"uid", value}}), 0u) << value;
    for (const auto& value : failing) EXPECT_FALSE(RuleIdFor({{"uid", value}})) << value;
  }
}

// Top-level groups are tried in document order and the first that holds gives the id. An empty AND
// holds for any event, so group 5 catches what the groups before it leave, while the empty OR of
// group 2 holds for none. The lower-case "and" of group 1 does not work as an AND, or its id 1
// would win each time.
TEST_F(ProcRuleXmlTest, GroupsNestAndOnlyTheOutermostGivesItsId) {
  ASSERT_TRUE(ApplyGroups(R"(
      <RULELIST OP="and" RULEID="1"/>
      <RULELIST OP="OR" RULEID="2"/>
      <RULELIST OP="AND" RULEID="18446744073709551615">
        <RULE FIELD="uid">0</RULE>
        <RULELIST OP="OR" RULEID="4">
          <RULELIST OP="AND"><RULE FIELD="comm">a</RULE><RULE FIELD="comm">b</RULE></RULELIST>
          <RULE FIELD="tty">pts</RULE>
        </RULELIST>
      </RULELIST>
      <RULELIST OP="AND" RULEID="5"/>)"));
  // "ba" contains both a and b, so the innermost AND holds, then the OR, then the outer AND with
  // uid 0. The id comes back in full 64-bit width, and the inner id 4 does not show.
  EXPECT_EQ(RuleIdFor({{"uid", "0"}, {"comm", "ba"}}), UINT64_MAX);
  EXPECT_EQ(RuleIdFor({{"uid", "0"}, {"tty", "pts"}}), UINT64_MAX);
  // "a" alone fails the inner AND and there is no tty, so the OR fails and the event falls through
  // to group 5.
  EXPECT_EQ(RuleIdFor({{"uid", "0"}, {"comm", "a"}}), 5u);
  EXPECT_EQ(RuleIdFor({{"uid", "1"}, {"tty", "pts"}}), 5u);

  // A whitelist that is present but empty replaces the loaded groups with none. Before this, the
  // empty AND would have matched even an event without fields.
  ASSERT_TRUE(ApplyGroups(""));
  EXPECT_FALSE(RuleIdFor({}));
}

// A document takes effect element by element, not as a whole: what stood before the fault stays
// applied, the faulty whitelist is discarded entirely, and nothing after it is read.
TEST_F(ProcRuleXmlTest, AFaultyWhitelistEndsTheLoadAndKeepsWhatCameBefore) {
  const std::pair<std::string, const char*> cases[] = {
      {"<RULELIST/>", "kata proc chain rule get op fail."},
      {"<RULE FIELD='a' MATCH='EXACT' TYPE='1'>1-2</RULE>",
       "MATCH and TYPE cannot be used together"},
      {"<RULE FIELD='a' MATCH='exact'>x</RULE>", "kata proc chain invalid static MATCH:exact"},
  };
  for (const auto& [fault, line] : cases) {
    // Gives each case the same start, id 7 for pid 1 and a merge by pid, and undoes the merge by
    // uid that the case before left behind.
    ASSERT_TRUE(Apply(Tag("PROC", Allow("pid", "1", 7) + MergeBy("pid"))));
    // The empty AND in front of the fault would match any event with id 0. That pid 1 still gets 7
    // below proves that no part of the new whitelist was taken over.
    const std::string whitelist =
        Tag("STATIC_WHITELIST", "<RULELIST OP='AND'/><RULELIST OP='OR'>" + fault + "</RULELIST>");
    EXPECT_FALSE(Apply(Tag("PROC", MergeBy("uid") + whitelist + MergeBy("tty")) +
                       Tag("CONNECT", Allow("pid", "1", 8))));
    EXPECT_TRUE(host.Logged(Level::kWarn, line));
    // The merge by uid came before the fault and has replaced pid, while the one by tty came after
    // it and was not reached.
    EXPECT_EQ(Spell(proc.merge_rule->settings().fields), "uid kata_id ");
    EXPECT_EQ(RuleIdFor({{"pid", "1"}}), 7u);
    EXPECT_FALSE(RuleIdFor({{"pid", "1"}}, EventKind::kConn));
  }
}

TEST_F(ProcRuleXmlTest, UnknownElementsAreSkippedAndAbsentOnesChangeNothing) {
  ASSERT_TRUE(Apply(Tag("PROC", Allow("pid", "1", 7))));
  ASSERT_TRUE(Apply("<DNS/><PROC/>" + Tag("CONNECT", "<REGEX/>" + Allow("pid", "1", 8))));
  EXPECT_TRUE(host.Logged(Level::kWarn, "kata proc chain not support rule:DNS"));
  EXPECT_TRUE(host.Logged(Level::kWarn, "kata proc chain not support rule:REGEX"));
  // An empty PROC has no STATIC_WHITELIST inside, so rule 7 from the first document stays. Only an
  // empty STATIC_WHITELIST element clears the groups.
  EXPECT_EQ(RuleIdFor({{"pid", "1"}}), 7u);
  EXPECT_EQ(RuleIdFor({{"pid", "1"}}, EventKind::kConn), 8u);
}

// Code that recursed once per level could run out of stack at 100,000 levels. The load has to come
// back with false instead.
TEST_F(ProcRuleXmlTest, EndlessNestingIsRefused) {
  constexpr int kDepth = 100'000;
  std::string groups;
  for (int i = 0; i < kDepth; ++i) groups += "<RULELIST OP='AND'>";
  for (int i = 0; i < kDepth; ++i) groups += "</RULELIST>";
  EXPECT_FALSE(ApplyGroups(groups));
}

TEST_F(ProcRuleXmlTest, AutoMergeStartsFromTheDefaults) {
  // A reference to the live settings, so the checks after the second load see its effect without
  // fetching them again.
  const auto& merge = proc.merge_rule->settings();
  ASSERT_TRUE(Apply(R"(<PROC><AUTO_MERGE>
      <TIME_LIMIT>1</TIME_LIMIT><SIZE_LIMIT>2</SIZE_LIMIT><COUNT_LIMIT>3</COUNT_LIMIT>
      <FIELDLIST><FIELD>pid</FIELD></FIELDLIST>
      <FIELDLIST><FIELD FORCE="0">cmdline</FIELD><FIELD/><FIELD FORCE="no">uid</FIELD></FIELDLIST>
      </AUTO_MERGE></PROC>)"));
  // The second FIELDLIST replaces the first, which is why pid is gone. The empty FIELD is skipped,
  // FORCE "0" makes cmdline unforced, "no" leaves uid forced, and kata_id is added at the end
  // unasked.
  EXPECT_THAT(merge, testing::FieldsAre(1, 2, 3, testing::_));
  EXPECT_EQ(Spell(merge.fields), "cmdline? uid kata_id ");

  // Nothing of 1, 2, 3 survives. The empty TIME_LIMIT gives the default 5 and not 0, and without a
  // FIELDLIST not even kata_id is added.
  ASSERT_TRUE(Apply("<PROC><AUTO_MERGE><TIME_LIMIT/></AUTO_MERGE></PROC>"));
  EXPECT_THAT(merge, testing::FieldsAre(5, 4096, 1, testing::IsEmpty()));
}

TEST_F(ProcRuleXmlTest, ProfileWhitelistResetsSomeSettingsAndKeepsOthers) {
  using testing::_, testing::FieldsAre;
  ASSERT_TRUE(Apply(R"(<PROC><PROFILE_WHITELIST>
      <CCP_FILTER>
        <SIZE_LIMIT>1</SIZE_LIMIT><COUNT_LIMIT>2</COUNT_LIMIT><COUNT_LIMIT_NEW>3</COUNT_LIMIT_NEW>
        <TIME_LIMIT>4</TIME_LIMIT><TIME_MIN_INTERVAL>5</TIME_MIN_INTERVAL>
        <MD5_CALC_LIMIT>6</MD5_CALC_LIMIT><CMDLINE_LIMIT>7</CMDLINE_LIMIT>
        <NUM_NORMAL_LIMIT>8</NUM_NORMAL_LIMIT><POSTFIX_LIMIT>9</POSTFIX_LIMIT>
        <QUICK_MODE_ENABLE>0</QUICK_MODE_ENABLE><NUM_NORMAL_ENABLE>0</NUM_NORMAL_ENABLE>
        <UUID_ENABLE>0</UUID_ENABLE><DATE_ENABLE>256</DATE_ENABLE><FIELD FORCE="0">uid</FIELD>
      </CCP_FILTER>
      <CPFDDP_FILTER>
        <POSTFIX_ENABLE>0</POSTFIX_ENABLE><DATE_ENABLE>0</DATE_ENABLE><FIELD>tty</FIELD>
        <FUN_CALL><FUN_NAME>f</FUN_NAME><FUN_PARAM>first</FUN_PARAM></FUN_CALL>
        <FUN_CALL><FUN_NAME>f</FUN_NAME><FUN_PARAM>second</FUN_PARAM></FUN_CALL>
        <FUN_CALL><FUN_NAME>g</FUN_NAME></FUN_CALL>
      </CPFDDP_FILTER></PROFILE_WHITELIST></PROC>)"));
  const auto& ccp = proc.ccp_rule->settings();
  const auto& cpfddp = proc.cpfddp_rule->settings();
  // DATE_ENABLE 256 counts as on because it is not zero; cut down to eight bits it would read as
  // 0.
  EXPECT_THAT(ccp, FieldsAre(1, 2, 3, 4, 5, 6, false, _, _, _));
  EXPECT_THAT(ccp.key, FieldsAre(7, 8, 9, false, true, false, true));
  EXPECT_EQ(Spell(ccp.fields), "uid? kata_id ");
  EXPECT_THAT(cpfddp.key, FieldsAre(100, 4, 6, true, false, true, false));
  // The CCP fields get kata_id appended and the CPFDDP fields do not.
  EXPECT_EQ(Spell(cpfddp.fields), "tty ");
  // Of two calls with the same name the first parameter stays, and g is left out because it has no
  // FUN_PARAM.
  EXPECT_EQ(cpfddp.functions, (Values{{"f", "first"}}));

  // An empty PROFILE_WHITELIST puts the size, count, time and command line limits back to their
  // defaults and clears the fields and functions. The minimum interval 5, the MD5 limit 6, the
  // limits 8 and 9 and the switches keep the values of the first document.
  ASSERT_TRUE(Apply("<PROC><PROFILE_WHITELIST/></PROC>"));
  EXPECT_THAT(ccp, FieldsAre(100000, 10, 10, 0, 5, 6, false, _, testing::IsEmpty(), _));
  EXPECT_THAT(ccp.key, FieldsAre(100, 8, 9, false, true, false, true));
  EXPECT_TRUE(cpfddp.functions.empty());
}

}  // namespace
}  // namespace kata
