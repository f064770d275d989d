/*
 * Recognises web files by extension first and then by content. The rule file gives one overall
 * extension set, which rules files out by name, and for each language a narrower set with its own
 * content rules. A file matches when a single language accepts both its name and its content.
 * Loading tolerates a broken language as long as one remains.
 */
#include "src/file_type/WebFileDetector.h"

#include <algorithm>

#include "host/api/Log.h"
#include "src/common/FileName.h"

using tinyxml2::XMLElement;

namespace {

// Element names below the root, which are looked up with their letter case.
constexpr const char* kLanguages[] = {"PHP", "Asp", "Java"};

bool RejectLanguage(const char* reason) {
  VRN_LOG(kError, "WebFileLanMatch parse filter fail: %s", reason);
  return false;
}

}  // namespace

bool WebFileLanMatch::Init(const XMLElement& element) {
  // Both parts are required, since Match needs an extension and a rule list to succeed.
  return LoadExtensions(element) && LoadRuleLists(element);
}

bool WebFileLanMatch::LoadExtensions(const XMLElement& language) {
  const XMLElement* extensions = language.FirstChildElement("EXT");
  if (!extensions) return RejectLanguage("no ext element");
  for (const XMLElement* item : ChildElements(*extensions, "ITEM")) {
    // GetText gives null for an element that does not begin with text.
    if (const char* text = item->GetText()) {
      // An expression that cannot be built is left out here. The language fails only when none
      // remains, as the check after the loop shows.
      extensions_.Add(text, MatchRule::Syntax::kRegex);
    } else {
      VRN_LOG(kError, "WebFileLanMatch parse filter fail: no ext attribute");
    }
  }
  if (extensions_.IsEmpty()) return RejectLanguage("no ext item");
  return true;
}

bool WebFileLanMatch::LoadRuleLists(const XMLElement& language) {
  const XMLElement* webshell = language.FirstChildElement("WEBSHELL");
  if (!webshell) return RejectLanguage("no webshell item");
  const XMLElement* rules = webshell->FirstChildElement("Rules");
  if (!rules) return RejectLanguage("no rules item");
  for (const XMLElement* element : ChildElements(*rules, "RuleList")) {
    // A fresh list for each element, moved into place only once it has loaded, so lists_ holds no
    // failed ones.
    if (WebFileMatchRuleList list; list.InitByXml(*element)) {
      lists_.push_back(std::move(list));
    } else {
      VRN_LOG(kError, "Rule list init failed");
    }
  }
  if (lists_.empty()) return RejectLanguage("no rule list");
  return true;
}

bool WebFileLanMatch::Match(std::string_view name, std::string_view content) const {
  // The name is tested first, which spares the content search for files of other languages.
  return extensions_.MatchAny(name) &&
         std::ranges::any_of(lists_, [&](const auto& list) { return list.Match(name, content); });
}

bool WebFileDetector::Init(const std::string& rule_text) {
  tinyxml2::XMLDocument document;
  if (const tinyxml2::XMLError error = document.Parse(rule_text.c_str())) {
    VRN_LOG(kError, "WebFileDetector parse filter fail:%d", error);
    return false;
  }
  const XMLElement* root = document.FirstChildElement("LANGUAGE");
  if (!root) {
    VRN_LOG(kError, "WebFileDetector parse filter fail:no language element");
    return false;
  }
  // The overall extensions come first, and without them the languages are not loaded.
  return LoadExtensions(*root) && LoadLanguages(*root);
}

bool WebFileDetector::LoadExtensions(const XMLElement& root) {
  const XMLElement* extensions = root.FirstChildElement("EXTRULE");
  if (!extensions) {
    VRN_LOG(kError, "WebFileDetector parse filter fail:no ext element");
    return false;
  }
  for (const XMLElement* item : ChildElements(*extensions, "ITEM")) {
    const char* text = item->GetText();
    // Stricter than the extensions of a language: one bad expression fails the whole detector. An
    // item without text is passed over.
    if (text && !extensions_.Add(text, MatchRule::Syntax::kRegex)) {
      VRN_LOG(kError, "WebFileDetector parse filter fail: ext reg error %s", text);
      return false;
    }
  }
  if (extensions_.IsEmpty()) VRN_LOG(kError, "WebFileDetector parse filter fail: ext reg error");
  return !extensions_.IsEmpty();
}

bool WebFileDetector::LoadLanguages(const XMLElement& root) {
  for (const char* name : kLanguages) {
    const XMLElement* element = root.FirstChildElement(name);
    if (!element) {
      VRN_LOG(kError, "WebFileDetector parse filter fail: no webshell type element %s", name);
    } else if (WebFileLanMatch language; language.Init(*element)) {
      languages_.push_back(std::move(language));
    } else {
      VRN_LOG(kError, "WebFileDetector parse filter fail: init webshell type element %s fail",
              name);
    }
  }
  if (languages_.empty()) {
    VRN_LOG(kError, "WebFileDetector parse filter fail: no webshell type element");
  }
  return !languages_.empty();
}

FileTypeDetector::Verdict WebFileDetector::MatchName(std::string_view path,
                                                     uint32_t /*size*/) const {
  // A name alone never proves a match, but a foreign extension strikes the type off before
  // anything is read for it.
  return extensions_.MatchAny(GetFileName(path)) ? Verdict::kUndecided : Verdict::kExcluded;
}

FileTypeDetector::Verdict WebFileDetector::MatchContent(std::string_view path, uint32_t /*size*/,
                                                        std::string_view content) const {
  // A path that ends in a slash is matched whole and not cut to its base name.
  const std::string_view name = path.ends_with('/') ? path : GetFileName(path);
  const auto matches = [&](const auto& language) { return language.Match(name, content); };
  // Unlike the script detector, a miss is final here, so this type is judged by the first read
  // alone.
  return std::ranges::any_of(languages_, matches) ? Verdict::kMatch : Verdict::kExcluded;
}
