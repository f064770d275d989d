#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A pattern to look for in a file's name or content. Immutable; any thread.
class MatchRule {
 public:
  enum class Syntax { kPlainText, kRegex };
  enum class Case { kSensitive, kInsensitive };

  struct Occurrence {
    size_t start = 0;
    size_t length = 0;
  };

  virtual ~MatchRule() = default;

  // Whether the pattern occurs anywhere in the data.
  virtual bool Match(std::string_view data) const = 0;
  // The first occurrence.
  virtual std::optional<Occurrence> Search(std::string_view data) const = 0;
  virtual const std::string& Pattern() const = 0;
};

// Null for an empty pattern, and for an expression that RE2 does not accept.
std::unique_ptr<MatchRule> CreateMatchRule(std::string_view pattern, MatchRule::Syntax syntax,
                                           MatchRule::Case letter_case);

// Alternatives, all of which ignore letter case.
class MatchRuleSet {
 public:
  // False, and nothing is added, when no rule can be built from the pattern.
  bool Add(std::string_view pattern, MatchRule::Syntax syntax);
  bool IsEmpty() const { return rules_.empty(); }
  bool MatchAny(std::string_view data) const;

 private:
  std::vector<std::unique_ptr<MatchRule>> rules_;
};
