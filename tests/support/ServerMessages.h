#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The bodies of what the server sends to the module.

inline constexpr char kClientConfType[] = "T_MSG_PUSH_CLIENT_CONF_WITH_OBJ_ID";
inline constexpr char kCollectRuleType[] = "T_MSG_CLIENT_RULE_PUSH_QUORZELMONITOR";
inline constexpr char kFileGetType[] = "T_MSG_FILE_GET_WITH_OBJ_ID";

using TextMembers = std::map<std::string, std::string>;

// A JSON object whose members are all strings.
std::string JsonObject(const TextMembers& members);

std::string ClientConfPush(const std::string& obj_id, const TextMembers& settings);

// One element of a push's "rules". `checks` is a JSON array, which this compresses and encodes.
std::string RuleOperation(const std::string& operation, const std::string& rule_id,
                          std::string_view checks = "[]");
std::string CollectRulePush(const std::vector<std::string>& operations);

std::string FileGetRequest(const std::string& obj_id, const TextMembers& data);
