#pragma once

#include <vector>

#include "src/common/RuleXml.h"
#include "src/file_type/FileTypeDetector.h"
#include "src/file_type/MatchRule.h"

// One RULELIST of the script rule file. Immutable after Init.
class ScriptRuleList {
 public:
  // False for a list that could never match.
  bool Init(const tinyxml2::XMLElement& element);
  // The exceptions see `path`, the suffix rule its base name, and the rules `subject`.
  bool Match(std::string_view path, std::string_view subject) const;

 private:
  bool suffix_only_ = false;
  std::string file_type_;  // a label; matching does not use it
  std::unique_ptr<MatchRule> suffix_;
  MatchRuleSet exceptions_;
  MatchRuleSet rules_;
};

// Knows scripts by their directory, their suffix or their content. rules/scriptfilter.xml shows the
// rule file.
class ScriptFileDetector final : public FileTypeDetector {
 public:
  bool Init(const std::string& rule_text) override;
  FileType GetType() const override { return FileType::kScript; }
  Verdict MatchName(std::string_view path, uint32_t size) const override;
  Verdict MatchContent(std::string_view path, uint32_t size,
                       std::string_view content) const override;

 private:
  using Group = std::vector<ScriptRuleList>;

  // Null when there is no group of that name.
  Group* FindGroup(std::string_view name);
  bool LoadGroup(const tinyxml2::XMLElement& element);

  Group dir_lists_;
  Group suffix_lists_;
  Group content_lists_;
};
