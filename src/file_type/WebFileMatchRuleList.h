#pragma once

#include <string>
#include <vector>

#include "src/common/RuleXml.h"
#include "src/file_type/MatchRule.h"

// One Rule of the web rule file; it ignores letter case. Immutable after Init.
class WebFileMatchRule {
 public:
  enum class Type {
    kContentRegex = 1,
    kContentText = 2,
    kNameRegex = 3,
    kContentHex = 4,         // bytes spelled as in "0x4D0x5A"
    kTextThenPrintable = 5,  // a text that printable characters follow
  };

  bool Init(std::string_view data, Type type, bool opposite);
  bool IsNameRule() const { return type_ == Type::kNameRegex; }
  bool Match(std::string_view name, std::string_view content) const;

 private:
  std::unique_ptr<MatchRule> rule_;
  Type type_ = Type::kContentRegex;
  bool opposite_ = false;
};

// One RuleList of the web rule file: rules that must all match. Immutable after InitByXml.
class WebFileMatchRuleList {
 public:
  bool InitByXml(const tinyxml2::XMLElement& element);
  bool Match(std::string_view name, std::string_view content) const;

 private:
  // False for a malformed element. A well-formed one that yields no rule is merely left out.
  bool LoadRule(const tinyxml2::XMLElement& element);

  std::string id_;  // a label; matching does not use it
  std::vector<WebFileMatchRule> rules_;
};
