/*
 * Sends rule pushes to the message handler and checks which collect rules are in force afterwards.
 * A push carries operations that add, replace or delete the checks of one rule id, and the handler
 * keeps its rules from one push to the next. The resulting list is global to the process and not
 * part of the handler, so Stored() reads it from there.
 */
#include <gmock/gmock.h>

#include "src/PodCollectRuleMsgHandler.h"
#include "src/Vexa/CollectRules.h"
#include "tests/support/ServerMessages.h"
#include "tests/support/TestHost.h"

namespace {

using Level = vrn::VrnLogLevel;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;

class CollectRulePushTest : public testing::Test {
 protected:
  static std::vector<CheckRule> Stored() {
    // Setting rules hands back the former ones, so reading means to swap in an empty list and then
    // put the old one back.
    std::vector<CheckRule> rules = SetCollectRules({});
    SetCollectRules(rules);
    return rules;
  }
  static std::string Check(const std::string& key) {
    return R"([{"check_key":")" + key + R"(","sign":"s"}])";
  }
  static auto HasKey(const std::string& key) { return Field(&CheckRule::key, key); }

  TestHost host;
  CPodCollectRuleMsgHandler rules;
};

TEST_F(CollectRulePushTest, ChecksAreSplitIntoKeyAndValue) {
  // A colon splits before an equals sign, so "tier:a=b=c" gives "tier" and "a=b=c". Without a
  // colon, two equals signs leave the text whole, with an empty value. Only the text "1" counts
  // for is_objid, not the number, and entries without a sign or that are no object are dropped.
  rules.handler(CollectRulePush({RuleOperation("add", "r", R"([
      {"check_key":"app=web","sign":"id","is_objid":"1","product":"p"},
      {"check_key":"tier:a=b=c","sign":"id","is_objid":1},
      {"check_key":"a=b=c","sign":"id"},
      {"check_key":"no sign"}, 7])")}));

  EXPECT_THAT(Stored(), ElementsAre(CheckRule{true, "p", "app=web", "app", "web", "id"},
                                    CheckRule{false, "", "tier:a=b=c", "tier", "a=b=c", "id"},
                                    CheckRule{false, "", "a=b=c", "a=b=c", "", "id"}));
}

TEST_F(CollectRulePushTest, RulesAreKeptAcrossPushesInTheOrderOfTheirIds) {
  // "all" stores a rule just as "add" does. Rule 3 holds no list of checks and is reported, and
  // the unknown operation has no effect.
  rules.handler(
      CollectRulePush({RuleOperation("all", "2", Check("two")), RuleOperation("add", "3", "{}"),
                       RuleOperation("ignored", "4", Check("four"))}));
  // Rule 1 arrives last and still comes first, so the order is that of the ids and not of arrival.
  rules.handler(CollectRulePush({RuleOperation("update", "1", Check("one"))}));
  EXPECT_THAT(Stored(), ElementsAre(HasKey("one"), HasKey("two")));
  EXPECT_TRUE(host.Logged(Level::kWarn, "CPodCollectRuleMsgHandler rule parse failed: 3"));
  // The MD5 of "agg-1-sum#agg-2-sum#agg-3-sum".
  EXPECT_TRUE(host.Logged(
      Level::kInfo, "monitor_collect_rule traceid: t-1, md5: c7402560921a58af5f6c7b2289b4166c"));

  rules.handler(CollectRulePush({RuleOperation("delete", "1"), RuleOperation("delete", "2")}));
  EXPECT_THAT(Stored(), IsEmpty());
}

TEST_F(CollectRulePushTest, WhatCannotBeUsedLeavesTheRulesAsTheyWere) {
  const auto update = [](TextMembers members) {
    // Fills in the other members, so that a case built with this lacks nothing but a usable
    // rule_data.
    members.insert(
        {{"rule_id", "r"}, {"rule_agg_id", "a"}, {"operation", "add"}, {"rule_md5", "m"}});
    return CollectRulePush({JsonObject(members)});
  };
  // The cases go from the whole body down to one operation, and each is turned away at a different
  // step. The last but one decodes well and fails only when it is unpacked.
  const std::pair<std::string, const char*> cases[] = {
      {"[]", "Invalid Json In T_MSG_CLIENT_RULE_PUSH_QUORZELMONITOR"},
      {R"({"traceId":"t","pluginName":"quorzelmonitor","biz_type":"b"})", "Invalid json items"},
      {R"({"traceId":"t","pluginName":"other","biz_type":"b","rules":[]})",
       "plugin name not match"},
      {CollectRulePush({"5"}), "get rule_id failed"},
      {CollectRulePush({R"({"rule_id":"q"})"}), "get rule_data failed: q"},
      {update({}), "get rule_data failed: r"},
      {update({{"rule_data", "!"}}), "decode rule_data failed: r"},
      {update({{"rule_data", "bm90IHNuYXBweQ=="}}), "unpress rule_data failed: r"},
      {CollectRulePush({RuleOperation("delete", "q")}), "not find rule: q"},
  };
  // Several cases name this same rule r, so a handler that dropped the old rule before it had read
  // the new one would be noticed.
  rules.handler(CollectRulePush({RuleOperation("add", "r", Check("kept"))}));
  for (const auto& [body, warning] : cases) {
    rules.handler(body);
    EXPECT_TRUE(host.Logged(Level::kWarn, std::string("CPodCollectRuleMsgHandler ") + warning))
        << warning;
    EXPECT_THAT(Stored(), ElementsAre(HasKey("kept"))) << warning;
  }

  // A push of another business is none of this handler's, and is not worth a line.
  const int lines = host.CountLogged("");
  const std::string ours = "monitor_collect_rule";
  // One has a letter more and the other differs in case, so only an exact comparison turns both
  // away. The delete would remove the kept rule if it were accepted.
  for (const std::string biz_type : {"monitor_collect_rules", "MONITOR_COLLECT_RULE"}) {
    std::string push = CollectRulePush({RuleOperation("delete", "r")});
    push.replace(push.find(ours), ours.size(), biz_type);
    rules.handler(push);
    EXPECT_THAT(Stored(), ElementsAre(HasKey("kept"))) << biz_type;
  }
  EXPECT_EQ(host.CountLogged(""), lines);
}

}  // namespace
