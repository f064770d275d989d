// The server's collect rules. The input is the checks of one rule, which no mutation would get
// through their compression, and then a whole push.

#include "src/PodCollectRuleMsgHandler.h"
#include "src/Vexa/CollectRules.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/support/ServerMessages.h"

namespace {

const ICRIClient::TextMap kLabels = {{"app", "web"}, {"id", "\xff\"1"}};
const ICRIClient::TextMap kAnnotations = {{"app", "db"}, {"tier", ""}};

}  // namespace

void FuzzOne(std::string_view input) {
  const auto [checks, push] = SplitInput<2>(input);
  CPodCollectRuleMsgHandler rules;
  rules.handler(CollectRulePush({RuleOperation("add", "r", checks)}));
  rules.handler(push);

  const std::vector<CheckRule> matched = MatchRules(kLabels, kAnnotations);
  if (!matched.empty()) {
    Require(RequireJson(BuildCheckKeyJson(matched)).Size() == matched.size(),
            "each matched check is reported");
  }
  for (const CheckRule& check : matched) {
    Require(kLabels.contains(check.key) || kAnnotations.contains(check.key),
            "a check matches only what the pod has", check.key);
  }

  const std::vector<CheckRule> stored = SetCollectRules({});
  SetCollectRules(stored);
  rules.handler(push);
  Require(SetCollectRules({}) == stored, "a push that comes twice changes nothing more");
}
