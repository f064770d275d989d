#include "tests/support/ServerMessages.h"

#include <snappy.h>

#include "host/api/AlgorithmUtil.h"
#include "src/common/JsonWriter.h"

std::string JsonObject(const TextMembers& members) {
  JsonWriter json;
  json.StartObject();
  for (const auto& [name, text] : members) json.Member(name, text);
  return json.EndObject().Text();
}

std::string ClientConfPush(const std::string& obj_id, const TextMembers& settings) {
  return JsonObject({{"type", "T_MSG_PUSH_CLIENT_CONF"},
                     {"obj_id", obj_id},
                     {"data", R"({"client_conf":)" + JsonObject(settings) + "}"}});
}

std::string RuleOperation(const std::string& operation, const std::string& rule_id,
                          std::string_view checks) {
  std::string compressed;
  snappy::Compress(checks.data(), checks.size(), &compressed);
  return JsonObject({{"rule_id", rule_id},
                     {"rule_agg_id", "agg"},
                     {"operation", operation},
                     {"rule_md5", "sum"},
                     {"rule_data", vrn::CAlgorithmUtil::toBase64(compressed)}});
}

std::string CollectRulePush(const std::vector<std::string>& operations) {
  std::string rules;
  for (const std::string& operation : operations) rules += (rules.empty() ? "" : ",") + operation;
  return R"({"biz_type":"monitor_collect_rule","traceId":"t-1","pluginName":"quorzelmonitor",)"
         R"("rules":[)" +
         rules + "]}";
}

std::string FileGetRequest(const std::string& obj_id, const TextMembers& data) {
  return JsonObject({{"obj_id", obj_id}, {"data", JsonObject(data)}});
}
