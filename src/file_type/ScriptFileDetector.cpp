/*
 * Loads the script rule file into three groups of rule lists and runs them against a file. The
 * directory and suffix groups are asked by name, and the content group later, with what has been
 * read. Within a list, exceptions come first, then the suffix condition, then the rules.
 */
#include "src/file_type/ScriptFileDetector.h"

#include <algorithm>

#include "host/api/Log.h"
#include "src/common/FileName.h"

using tinyxml2::XMLElement;

namespace {

constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kRegexType = "0";

// Leaves out what is incomplete or cannot be built.
MatchRuleSet LoadPatterns(const XMLElement& list, const char* name) {
  MatchRuleSet patterns;
  for (const XMLElement* element : ChildElements(list, name)) {
    const auto type = ChildText(*element, "TYPE");
    const auto data = ChildText(*element, "DATA");
    if (!type || !data) continue;
    // The result is ignored on purpose of leniency: a pattern that cannot be built drops out
    // alone. A type other than "0" means plain text.
    patterns.Add(*data,
                 *type == kRegexType ? MatchRule::Syntax::kRegex : MatchRule::Syntax::kPlainText);
  }
  return patterns;
}

bool AnyListMatches(const std::vector<ScriptRuleList>& lists, std::string_view path,
                    std::string_view subject) {
  return std::ranges::any_of(lists, [&](const auto& list) { return list.Match(path, subject); });
}

}  // namespace

bool ScriptRuleList::Init(const XMLElement& element) {
  file_type_ = ChildText(element, "FILE_TYPE").value_or("");
  // Without a SUFFIX element this stays null, and Match then sets no suffix condition.
  suffix_ = CreateMatchRule(ChildText(element, "SUFFIX").value_or(""), MatchRule::Syntax::kRegex,
                            MatchRule::Case::kInsensitive);
  suffix_only_ = ChildText(element, "CHECK_SUFFIX_ONLY").value_or("0") != "0";
  exceptions_ = LoadPatterns(element, "EXCEPT");
  rules_ = LoadPatterns(element, "RULE");
  // A suffix-only list without a suffix would match every path outside its exceptions, and a
  // normal list without rules would match nothing.
  return suffix_only_ ? suffix_ != nullptr : !rules_.IsEmpty();
}

bool ScriptRuleList::Match(std::string_view path, std::string_view subject) const {
  // An exception wins over the suffix and the rules.
  if (path.empty() || exceptions_.MatchAny(path)) return false;
  if (suffix_ && !suffix_->Match(GetFileName(path))) return false;
  // A suffix-only list has passed its one test by now and ignores the subject.
  return suffix_only_ || (!subject.empty() && rules_.MatchAny(subject));
}

bool ScriptFileDetector::Init(const std::string& rule_text) {
  tinyxml2::XMLDocument document;
  if (const tinyxml2::XMLError error = document.Parse(rule_text.c_str())) {
    VRN_LOG(kError, "parse script filter fail:%d", error);
    return false;
  }
  const XMLElement* root = document.FirstChildElement("SCRIPT_FILTER");
  if (!root) {
    VRN_LOG(kWarn, "proc chain no root ele");
    return false;
  }
  for (const XMLElement* group : ChildElements(*root)) {
    // One unusable list fails the whole file, and the keeper then drops this detector with
    // whatever it had loaded.
    if (!LoadGroup(*group)) return false;
  }
  return true;
}

ScriptFileDetector::Group* ScriptFileDetector::FindGroup(std::string_view name) {
  if (name == "DIR") return &dir_lists_;
  if (name == "SUFFIX") return &suffix_lists_;
  if (name == "CONTENT") return &content_lists_;
  return nullptr;
}

bool ScriptFileDetector::LoadGroup(const XMLElement& element) {
  Group* group = FindGroup(element.Name());
  if (!group) {
    VRN_LOG(kWarn, "script filter not support rule:%s", element.Name());
    // An unknown group is skipped and does not fail the load.
    return true;
  }
  for (const XMLElement* list : ChildElements(element, "RULELIST")) {
    // Initialised in place. A failed list stays in the group, which does no harm as Init fails
    // with it.
    if (!group->emplace_back().Init(*list)) return false;
  }
  return true;
}

FileTypeDetector::Verdict ScriptFileDetector::MatchName(std::string_view path,
                                                        uint32_t /*size*/) const {
  // Final, so a log file is not judged by its content either.
  if (HasSuffixInAnyCase(path, kLogSuffix)) return Verdict::kExcluded;
  const std::string_view name = GetFileName(path);
  // For "/opt/x/run.sh" the directory lists see the whole path. The suffix lists see "run.sh" as
  // path and subject, so their exceptions cannot refer to a directory.
  return AnyListMatches(dir_lists_, path, path) || AnyListMatches(suffix_lists_, name, name)
             ? Verdict::kMatch
             : Verdict::kUndecided;
}

FileTypeDetector::Verdict ScriptFileDetector::MatchContent(std::string_view path, uint32_t /*size*/,
                                                           std::string_view content) const {
  // A miss stays undecided, because the next read may bring the text that a rule looks for.
  return AnyListMatches(content_lists_, path, content) ? Verdict::kMatch : Verdict::kUndecided;
}
