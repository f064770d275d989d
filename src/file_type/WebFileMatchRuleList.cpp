#include "src/file_type/WebFileMatchRuleList.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/common/Text.h"

using tinyxml2::XMLElement;

namespace {

constexpr size_t kDigitsPerByte = 2;

constexpr size_t kPrintableRun = 8;
constexpr int kPrintableTries = 5;

// Empty for a text that does not decode.
std::string DecodeHexPattern(std::string_view text) {
  const auto is_digit = [](unsigned char c) { return std::isxdigit(c) != 0; };
  std::vector<char> bytes;
  for (const std::string& piece : vrn::CStringUtil::stringSplit(text, "0x", /*keep_empty=*/false)) {
    if (piece.size() != kDigitsPerByte || !std::ranges::all_of(piece, is_digit)) return {};
    bytes.push_back(static_cast<char>(vrn::CStringUtil::StringToInt(piece, nullptr, kHexadecimal)));
  }
  return vrn::CStringUtil::vec2str(bytes);
}

bool IsPrintableChar(char c) {
  return (c >= ' ' && c <= '~') || c == '\t' || c == '\n' || c == '\r';
}

// Each search goes on where the printable characters after the last occurrence ended.
bool IsFollowedByPrintable(const MatchRule& rule, std::string_view content) {
  for (int attempt = 0; attempt < kPrintableTries; ++attempt) {
    if (content.size() < kPrintableRun) return false;
    const std::optional<MatchRule::Occurrence> found = rule.Search(content);
    if (!found) return false;
    content.remove_prefix(found->start + found->length);
    const std::string_view ahead = content.substr(0, kPrintableRun);
    const size_t run = std::ranges::find_if_not(ahead, IsPrintableChar) - ahead.begin();
    if (run == kPrintableRun) return true;
    content.remove_prefix(run);
  }
  return false;
}

// 0 when the text does not begin with a number.
long LeadingNumber(std::string_view text) {
  return std::strtol(std::string(text).c_str(), nullptr, kDecimal);
}

std::optional<WebFileMatchRule::Type> ToRuleType(long number) {
  using Type = WebFileMatchRule::Type;
  if (number < static_cast<int>(Type::kContentRegex) ||
      number > static_cast<int>(Type::kTextThenPrintable)) {
    return std::nullopt;
  }
  return static_cast<Type>(number);
}

bool Reject(const char* reason) {
  VRN_LOG(kError, "WebFileMatchRuleList::InitByXml %s", reason);
  return false;
}

}  // namespace

bool WebFileMatchRule::Init(std::string_view data, Type type, bool opposite) {
  type_ = type;
  opposite_ = opposite;
  const bool regex = type == Type::kContentRegex || type == Type::kNameRegex;
  rule_ = CreateMatchRule(type == Type::kContentHex ? DecodeHexPattern(data) : data,
                          regex ? MatchRule::Syntax::kRegex : MatchRule::Syntax::kPlainText,
                          MatchRule::Case::kInsensitive);
  return rule_ != nullptr;
}

bool WebFileMatchRule::Match(std::string_view name, std::string_view content) const {
  const bool found = type_ == Type::kTextThenPrintable
                         ? IsFollowedByPrintable(*rule_, content)
                         : rule_->Match(IsNameRule() ? name : content);
  return found != opposite_;
}

bool WebFileMatchRuleList::InitByXml(const XMLElement& element) {
  const std::vector<const XMLElement*> rules = ChildElements(element, "Rule");
  if (!element.FirstChildElement("id") || rules.empty()) return Reject("no rule or id");
  id_ = ChildText(element, "id").value_or("");
  for (const XMLElement* rule : rules) {
    if (!LoadRule(*rule)) return false;
  }
  // The name settles most files before any content is scanned.
  std::stable_partition(rules_.begin(), rules_.end(),
                        [](const WebFileMatchRule& rule) { return rule.IsNameRule(); });
  return !rules_.empty();
}

bool WebFileMatchRuleList::LoadRule(const XMLElement& element) {
  const auto type_text = ChildText(element, "Type");
  const auto data = ChildText(element, "Data");
  if (!type_text || !data) return Reject("rule has not type or data");
  if (data->empty()) return Reject("rule data field is empty");
  const auto type = ToRuleType(LeadingNumber(*type_text));
  if (!type) return Reject("rule type field is invalid");

  const bool opposite = LeadingNumber(ChildText(element, "Opposite").value_or("")) == 1;
  WebFileMatchRule rule;
  if (rule.Init(*data, *type, opposite)) rules_.push_back(std::move(rule));
  return true;
}

bool WebFileMatchRuleList::Match(std::string_view name, std::string_view content) const {
  return std::ranges::all_of(rules_, [&](const auto& rule) { return rule.Match(name, content); });
}
