#include "src/PodCollectRuleMsgHandler.h"

#include <set>

#include "host/api/AlgorithmUtil.h"
#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/Vexa/CollectRules.h"
#include "src/common/Json.h"

namespace {

using vrn::CAlgorithmUtil;
using vrn::CStringUtil;

constexpr std::string_view kMessageType = "T_MSG_CLIENT_RULE_PUSH_QUORZELMONITOR";

void WarnOfRule(const char* problem, const std::string& rule_id) {
  VRN_LOG(kWarn, "CPodCollectRuleMsgHandler %s: %s", problem, rule_id.c_str());
}

// The rule's checks as JSON text; empty, after a warning, when they cannot be had.
std::string DecodeRuleData(const rapidjson::Value& element, const std::string& rule_id) {
  const auto encoded = FindJsonString(element, "rule_data");
  if (!encoded) {
    WarnOfRule("get rule_data failed", rule_id);
    return {};
  }
  const std::string compressed = CAlgorithmUtil::fromBase64(*encoded);
  if (compressed.empty()) {
    WarnOfRule("decode rule_data failed", rule_id);
    return {};
  }
  std::string data = vrn::CZipUtil::UnCompressBySnappy(compressed);
  if (data.empty()) WarnOfRule("unpress rule_data failed", rule_id);
  return data;
}

std::optional<CheckRule> ParseCheck(const rapidjson::Value& element) {
  const auto check_key = FindJsonString(element, "check_key");
  const auto sign = FindJsonString(element, "sign");
  if (!check_key || !sign) return std::nullopt;

  CheckRule check;
  check.is_objid = FindJsonString(element, "is_objid") == "1";
  check.product = GetJsonStringField(element, "product");
  check.check_key = *check_key;
  check.key = *check_key;
  check.sign_key = *sign;
  for (const std::string_view separator : {"=", ":"}) {
    const std::vector<std::string> parts =
        CStringUtil::stringSplit(*check_key, separator, /*keep_empty=*/false);
    if (parts.size() != 2) continue;
    check.key = parts[0];
    check.value = parts[1];
    break;
  }
  return check;
}

}  // namespace

void CPodCollectRuleMsgHandler::Register() {
  if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
    channel->RegisterHandler(kMessageType, this);
  }
}

void CPodCollectRuleMsgHandler::Unregister() {
  if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
    channel->UnregisterHandler(kMessageType, this);
  }
}

void CPodCollectRuleMsgHandler::handler(const std::string& body) {
  if (body.empty()) return;
  rapidjson::Document push;
  if (!ParseJson(body, &push) || !push.IsObject()) {
    VRN_LOG_PLAIN(
        kWarn, "CPodCollectRuleMsgHandler Invalid Json In T_MSG_CLIENT_RULE_PUSH_QUORZELMONITOR");
    return;
  }
  const auto trace_id = FindJsonString(push, "traceId");
  const auto plugin_name = FindJsonString(push, "pluginName");
  const auto biz_type = FindJsonString(push, "biz_type");
  const rapidjson::Value* operations = FindJsonArray(push, "rules");
  if (!trace_id || !plugin_name || !biz_type || !operations) {
    VRN_LOG_PLAIN(kWarn, "CPodCollectRuleMsgHandler Invalid json items");
    return;
  }
  if (!CStringUtil::stringEqual(*plugin_name, "quorzelmonitor", /*ignore_case=*/false)) {
    VRN_LOG_PLAIN(kWarn, "CPodCollectRuleMsgHandler plugin name not match");
    return;
  }
  if (*biz_type != "monitor_collect_rule") return;

  for (const rapidjson::Value& element : operations->GetArray()) ApplyOperation(element);
  PublishChecks();
  VRN_LOG(kInfo, "monitor_collect_rule traceid: %s, md5: %s", std::string(*trace_id).c_str(),
          Digest().c_str());
}

void CPodCollectRuleMsgHandler::ApplyOperation(const rapidjson::Value& element) {
  const auto id_text = FindJsonString(element, "rule_id");
  if (!id_text) {
    VRN_LOG_PLAIN(kWarn, "CPodCollectRuleMsgHandler get rule_id failed");
    return;
  }
  const std::string id(*id_text);
  const auto agg_id = FindJsonString(element, "rule_agg_id");
  const auto operation = FindJsonString(element, "operation");
  const auto md5 = FindJsonString(element, "rule_md5");
  if (!agg_id || !operation || !md5) return WarnOfRule("get rule_data failed", id);

  if (operation == "add" || operation == "update" || operation == "all") {
    std::string data = DecodeRuleData(element, id);
    if (data.empty()) return;
    rules_[id] = {id, std::string(*agg_id), std::move(data), std::string(*operation),
                  std::string(*md5)};
  } else if (operation == "delete" && rules_.erase(id) == 0) {
    WarnOfRule("not find rule", id);
  }
}

void CPodCollectRuleMsgHandler::PublishChecks() const {
  std::vector<CheckRule> checks;
  for (const auto& [id, rule] : rules_) {
    rapidjson::Document elements;
    if (!ParseJson(rule.rule_data, &elements) || !elements.IsArray()) {
      WarnOfRule("rule parse failed", id);
      continue;
    }
    for (const rapidjson::Value& element : elements.GetArray()) {
      if (auto check = ParseCheck(element)) checks.push_back(std::move(*check));
    }
  }
  SetCollectRules(std::move(checks));
}

std::string CPodCollectRuleMsgHandler::Digest() const {
  std::multiset<std::string> entries;
  for (const auto& [id, rule] : rules_) {
    entries.insert(rule.rule_agg_id + "-" + id + "-" + rule.rule_md5);
  }
  std::string joined;
  for (const std::string& entry : entries) {
    if (!joined.empty()) joined += '#';
    joined += entry;
  }
  return CAlgorithmUtil::toHex(CAlgorithmUtil::GetBufferMD5(joined));
}
