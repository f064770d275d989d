#include "src/data/DataFilter/ProcRuleXml.h"

#include <tinyxml2.h>

#include <optional>

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/common/RuleXml.h"
#include "src/common/Text.h"

namespace kata {
namespace {

using Element = tinyxml2::XMLElement;
using Item = ProcChainStaticRuleItem;
using Group = ProcChainRuleGroup;

constexpr PerKind<std::string_view> kSectionNames = {{"PROC", "CONNECT", "PROCFILE"}};
constexpr std::pair<std::string_view, Item::Match> kMatchNames[] = {
    {"EXACT", Item::Match::kExact},
    {"PREFIX", Item::Match::kPrefix},
    {"SUFFIX", Item::Match::kSuffix},
    {"CONTAINS", Item::Match::kContains},
};
// No event has this field, so it only ever adds "N/A" to a key. Stored keys rely on that.
constexpr std::string_view kClosingKeyField = "kata_id";

bool IsNamed(const Element& element, std::string_view name) {
  return vrn::CStringUtil::stringEqual(element.Name(), name, false);
}

uint64_t ToUnsigned(std::string_view text) {
  return vrn::CStringUtil::StringToUInt(text, nullptr, kDecimal);
}

int64_t ToSigned(std::string_view text) {
  return vrn::CStringUtil::StringToInt(text, nullptr, kDecimal);
}

// The text of the last child of that name that has one; null when there is none.
const char* LastChildText(const Element& parent, std::string_view name) {
  const char* text = nullptr;
  for (const Element* child : ChildElements(parent)) {
    if (IsNamed(*child, name) && child->GetText()) text = child->GetText();
  }
  return text;
}

template <class Number>
void ReadSetting(const Element& parent, std::string_view name, Number* setting) {
  if (const char* text = LastChildText(parent, name))
    *setting = static_cast<Number>(ToUnsigned(text));
}

void AppendKeyFields(const Element& parent, EventKind kind, std::vector<KeyField>* fields) {
  for (const Element* field : ChildElements(parent, "FIELD")) {
    if (!field->GetText()) continue;
    fields->push_back({{kind, field->GetText()}, field->Attribute("FORCE", "0") == nullptr});
  }
}

void LogUnsupported(const Element& element) {
  VRN_LOG(kWarn, "kata proc chain not support rule:%s", element.Name());
}

void ParseAutoMerge(const Element& element, ProcChainRuleSet* set) {
  set->merge_rule->Reset();
  CProcChainMergeRule::Settings& settings = set->merge_rule->settings();
  ReadSetting(element, "TIME_LIMIT", &settings.time_limit);
  ReadSetting(element, "SIZE_LIMIT", &settings.size_limit);
  ReadSetting(element, "COUNT_LIMIT", &settings.count_limit);
  for (const Element* child : ChildElements(element)) {
    if (!IsNamed(*child, "FIELDLIST")) continue;
    settings.fields.clear();
    AppendKeyFields(*child, set->kind, &settings.fields);
    settings.fields.push_back({{set->kind, kClosingKeyField}});
  }
}

void ParseProfileSettings(const Element& element, EventKind kind,
                          CProcChainProfileRule::Settings* settings) {
  ReadSetting(element, "COUNT_LIMIT", &settings->count_limit);
  ReadSetting(element, "COUNT_LIMIT_NEW", &settings->count_limit_new);
  ReadSetting(element, "SIZE_LIMIT", &settings->size_limit);
  ReadSetting(element, "TIME_LIMIT", &settings->time_limit);
  ReadSetting(element, "TIME_MIN_INTERVAL", &settings->time_min_interval);
  ReadSetting(element, "MD5_CALC_LIMIT", &settings->md5_calc_limit);
  ReadSetting(element, "QUICK_MODE_ENABLE", &settings->quick_mode_enable);
  ReadSetting(element, "CMDLINE_LIMIT", &settings->key.cmdline_limit);
  ReadSetting(element, "NUM_NORMAL_LIMIT", &settings->key.num_normal_limit);
  ReadSetting(element, "POSTFIX_LIMIT", &settings->key.postfix_limit);
  ReadSetting(element, "NUM_NORMAL_ENABLE", &settings->key.num_normal_enable);
  ReadSetting(element, "POSTFIX_ENABLE", &settings->key.postfix_enable);
  ReadSetting(element, "UUID_ENABLE", &settings->key.uuid_enable);
  ReadSetting(element, "DATE_ENABLE", &settings->key.date_enable);
  AppendKeyFields(element, kind, &settings->fields);
}

void ParseCcpFilter(const Element& element, ProcChainRuleSet* set) {
  CProcChainProfileRule::Settings& settings = set->ccp_rule->settings();
  ParseProfileSettings(element, set->kind, &settings);
  settings.fields.push_back({{set->kind, kClosingKeyField}});
}

void ParseCpfddpFilter(const Element& element, ProcChainRuleSet* set) {
  CProcChainProfileRule::Settings& settings = set->cpfddp_rule->settings();
  ParseProfileSettings(element, set->kind, &settings);
  for (const Element* child : ChildElements(element)) {
    if (!IsNamed(*child, "FUN_CALL")) continue;
    const char* name = LastChildText(*child, "FUN_NAME");
    const char* parameter = LastChildText(*child, "FUN_PARAM");
    if (name && *name && parameter && *parameter) settings.functions.try_emplace(name, parameter);
  }
}

void ParseProfileWhitelist(const Element& element, ProcChainRuleSet* set) {
  set->ccp_rule->Reset();
  set->cpfddp_rule->Reset();
  for (const Element* child : ChildElements(element)) {
    if (IsNamed(*child, "CCP_FILTER")) ParseCcpFilter(*child, set);
    if (IsNamed(*child, "CPFDDP_FILTER")) ParseCpfddpFilter(*child, set);
  }
}

bool ParseMatch(const char* text, Item* item) {
  for (const auto& [name, match] : kMatchNames) {
    if (name != text) continue;
    item->match = match;
    return true;
  }
  VRN_LOG(kWarn, "kata proc chain invalid static MATCH:%s", text);
  return false;
}

// False for a type that does not exist, or a value that is not "LOW-HIGH".
bool ParseType(const char* text, Item* item) {
  const int64_t type = ToSigned(text);
  const bool known = type == static_cast<int64_t>(Item::Match::kContains) ||
                     type == static_cast<int64_t>(Item::Match::kRange);
  const std::vector<std::string> bounds = vrn::CStringUtil::stringSplit(item->value, "-", false);
  if (!known || bounds.size() != 2) return false;
  item->match = static_cast<Item::Match>(type);
  item->low = ToSigned(bounds.front());
  item->high = ToSigned(bounds.back());
  return true;
}

// An incomplete RULE is passed over; only one that contradicts the grammar answers false.
bool ParseRule(const Element& element, EventKind kind, Group* group) {
  const char* value = element.GetText();
  const char* field = element.Attribute("FIELD");
  if (!value || !field) return true;

  const char* match = element.Attribute("MATCH");
  const char* type = element.Attribute("TYPE");
  if (match && type) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain static rule MATCH and TYPE cannot be used together");
    return false;
  }
  Item item = {.field = {kind, field}, .value = value};
  if (match && !ParseMatch(match, &item)) return false;
  if (!type || ParseType(type, &item)) group->rules.push_back(std::move(item));
  return true;
}

Group::Op ToOp(std::string_view text) {
  if (text == "AND") return Group::Op::kAnd;
  return text == "OR" ? Group::Op::kOr : Group::Op::kUnknown;
}

// tinyxml2 refuses a document that nests deeply, which bounds the recursion.
bool ParseRuleList(const Element& element, EventKind kind, Group* group) {
  const char* op = element.Attribute("OP");
  if (!op) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain rule get op fail.");
    return false;
  }
  group->op = ToOp(op);
  if (const char* rule_id = element.Attribute("RULEID")) group->rule_id = ToUnsigned(rule_id);

  for (const Element* child : ChildElements(element, "RULELIST")) {
    if (!ParseRuleList(*child, kind, &group->children.emplace_back())) return false;
  }
  for (const Element* child : ChildElements(element, "RULE")) {
    if (!ParseRule(*child, kind, group)) return false;
  }
  return true;
}

bool ParseStaticWhitelist(const Element& element, ProcChainRuleSet* set) {
  std::vector<Group> groups;
  for (const Element* child : ChildElements(element, "RULELIST")) {
    if (!ParseRuleList(*child, set->kind, &groups.emplace_back())) return false;
  }
  set->static_rule->Clear();
  for (Group& group : groups) set->static_rule->AddRuleGroup(std::move(group));
  return true;
}

bool ParseRuleSection(const Element& section, ProcChainRuleSet* set) {
  for (const Element* child : ChildElements(section)) {
    if (IsNamed(*child, "AUTO_MERGE")) {
      ParseAutoMerge(*child, set);
    } else if (IsNamed(*child, "PROFILE_WHITELIST")) {
      ParseProfileWhitelist(*child, set);
    } else if (IsNamed(*child, "STATIC_WHITELIST")) {
      if (!ParseStaticWhitelist(*child, set)) return false;
    } else {
      LogUnsupported(*child);
    }
  }
  return true;
}

std::optional<EventKind> KindOfSection(const Element& section) {
  for (const EventKind kind : kEventKinds) {
    if (IsNamed(section, kSectionNames[kind])) return kind;
  }
  return std::nullopt;
}

}  // namespace

bool ApplyRuleXml(const std::string& text, PerKind<ProcChainRuleSet>* sets) {
  if (text.empty()) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain rule emple.");
    return false;
  }
  tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
  if (const tinyxml2::XMLError error = document.Parse(text.c_str())) {
    VRN_LOG(kWarn, "kata parse proc chain fail:%d", error);
    return false;
  }
  const Element* root = document.FirstChildElement("PROCCHAIN");
  if (!root) {
    VRN_LOG_PLAIN(kWarn, "kata proc chain no root ele");
    return false;
  }

  for (const Element* section : ChildElements(*root)) {
    if (const auto kind = KindOfSection(*section)) {
      if (!ParseRuleSection(*section, &(*sets)[*kind])) return false;
    } else {
      LogUnsupported(*section);
    }
  }
  return true;
}

}  // namespace kata
