#include <gmock/gmock.h>

#include "src/Vexa/CollectRules.h"

namespace {

using TextMap = ICRIClient::TextMap;

TEST(CollectRulesTest, ARuleMatchesByLabelOrElseByAnnotation) {
  const struct {
    std::string value;
    TextMap labels;
    TextMap annotations;
    bool matches;
  } cases[] = {
      {"web", {{"app", "web"}}, {}, true},
      {"web", {{"other", "x"}}, {{"app", "web"}}, true},
      {"web", {{"app", "db"}}, {{"app", "web"}}, false},
      {"web", {{"app", "WEB"}}, {}, false},
      {"", {}, {{"app", "anything"}}, true},
      {"", {{"other", "x"}}, {}, false},
      {"", {}, {}, false},
  };
  for (const auto& test : cases) {
    SetCollectRules({{.key = "app", .value = test.value}});
    EXPECT_EQ(MatchRules(test.labels, test.annotations).size(), test.matches) << &test - cases;
  }
}

TEST(CollectRulesTest, MatchesAreSignedAndReportedInTheStoresOrder) {
  const std::vector<CheckRule> rules = {
      {.product = "shop", .check_key = "b=2", .key = "b", .value = "2", .sign_key = "both"},
      {.check_key = "missing", .key = "missing", .sign_key = "both"},
      {.check_key = "a", .key = "a", .sign_key = "note"},
      {.check_key = "a", .key = "a", .sign_key = "nowhere"},
  };
  SetCollectRules(rules);

  const auto matched = MatchRules({{"a", "1"}, {"b", "2"}, {"both", "label"}},
                                  {{"both", "annotation"}, {"note", "say \"x\""}});
  EXPECT_EQ(BuildCheckKeyJson(matched), R"([{"product":"shop","check_key":"b=2","both":"label"},)"
                                        R"({"check_key":"a","note":"say \"x\""},)"
                                        R"({"check_key":"a"}])");
  EXPECT_EQ(BuildCheckKeyJson({}), "");
  EXPECT_EQ(SetCollectRules({}), rules);
}

}  // namespace
