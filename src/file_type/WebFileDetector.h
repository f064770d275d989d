#pragma once

#include <vector>

#include "src/file_type/FileTypeDetector.h"
#include "src/file_type/WebFileMatchRuleList.h"

// One server language of the web rule file: its file names, and rule lists of which one must match.
// Immutable after Init.
class WebFileLanMatch {
 public:
  bool Init(const tinyxml2::XMLElement& element);
  bool Match(std::string_view name, std::string_view content) const;

 private:
  bool LoadExtensions(const tinyxml2::XMLElement& language);
  bool LoadRuleLists(const tinyxml2::XMLElement& language);

  MatchRuleSet extensions_;
  std::vector<WebFileMatchRuleList> lists_;
};

// Knows web shells by their name and content together, and decides on the first content it is
// shown. rules/plusfilter.xml shows the rule file.
class WebFileDetector final : public FileTypeDetector {
 public:
  bool Init(const std::string& rule_text) override;
  FileType GetType() const override { return FileType::kWeb; }
  Verdict MatchName(std::string_view path, uint32_t size) const override;
  Verdict MatchContent(std::string_view path, uint32_t size,
                       std::string_view content) const override;

 private:
  bool LoadExtensions(const tinyxml2::XMLElement& root);
  bool LoadLanguages(const tinyxml2::XMLElement& root);

  MatchRuleSet extensions_;
  std::vector<WebFileLanMatch> languages_;
};
