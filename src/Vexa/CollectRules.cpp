#include "src/Vexa/CollectRules.h"

#include "host/api/Locks.h"
#include "host/api/StringUtil.h"
#include "src/common/JsonWriter.h"

namespace {

vrn::CMutexUtil g_lock;
std::vector<CheckRule> g_rules GUARDED_BY(g_lock);

const std::string* Find(const std::string& name, const ICRIClient::TextMap& labels,
                        const ICRIClient::TextMap& annotations) {
  for (const auto* map : {&labels, &annotations}) {
    if (const auto found = map->find(name); found != map->end()) return &found->second;
  }
  return nullptr;
}

bool Accepts(const CheckRule& rule, const std::string& value) {
  return rule.value.empty() ||
         vrn::CStringUtil::stringEqual(rule.value, value, /*ignore_case=*/false);
}

}  // namespace

std::vector<CheckRule> SetCollectRules(std::vector<CheckRule> rules) {
  vrn::CMutexLockUtil hold(g_lock);
  g_rules.swap(rules);
  return rules;
}

std::vector<CheckRule> MatchRules(const ICRIClient::TextMap& labels,
                                  const ICRIClient::TextMap& annotations) {
  std::vector<CheckRule> matched;
  if (labels.empty() && annotations.empty()) return matched;

  vrn::CMutexLockUtil hold(g_lock);
  for (const CheckRule& rule : g_rules) {
    const std::string* value = Find(rule.key, labels, annotations);
    if (!value || !Accepts(rule, *value)) continue;
    matched.push_back(rule);
    if (const std::string* sign = Find(rule.sign_key, labels, annotations)) {
      matched.back().sign_value = *sign;
    }
  }
  return matched;
}

std::string BuildCheckKeyJson(const std::vector<CheckRule>& matched) {
  if (matched.empty()) return {};
  JsonWriter json;
  json.StartArray();
  for (const CheckRule& rule : matched) {
    json.StartObject();
    if (!rule.product.empty()) json.Member("product", rule.product);
    json.Member("check_key", rule.check_key);
    if (!rule.sign_value.empty()) json.Member(rule.sign_key, rule.sign_value);
    json.EndObject();
  }
  return json.EndArray().Text();
}
