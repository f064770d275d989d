/*
 * Builds and runs the patterns that the detectors search for. CreateMatchRule picks a plain text
 * search or an RE2 expression and returns only rules that can be used, so a MatchRuleSet holds no
 * null entries and can call its rules unchecked.
 */
#include "src/file_type/MatchRule.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <climits>

#include "framework/KeepLoaded.h"

namespace {

// RE2 never frees what its first expression sets up.
[[maybe_unused]] const bool kRe2Stays = vrn::KeepLibraryLoaded(&RE2::PartialMatchN);

// A plain text, found with Sunday's quick search.
class SundayMatchRule final : public MatchRule {
 public:
  SundayMatchRule(std::string_view pattern, Case letter_case)
      : ignore_case_(letter_case == Case::kInsensitive), pattern_(pattern) {
    // A byte that is not in the pattern lets the window jump past it altogether.
    shifts_.fill(pattern_.size() + 1);
    // Later positions overwrite earlier ones, so the rightmost occurrence sets the smallest shift
    // and no match is skipped. For "abca" the shifts are a 1, b 3, c 2 and 5 for other bytes.
    for (size_t i = 0; i < pattern_.size(); ++i) shifts_[Fold(pattern_[i])] = pattern_.size() - i;
  }

  bool Match(std::string_view data) const override { return Search(data).has_value(); }

  std::optional<Occurrence> Search(std::string_view data) const override {
    const size_t length = pattern_.size();
    const auto same = [this](char a, char b) { return Fold(a) == Fold(b); };
    // Looking for "abca" in "xxabca", the window at 0 fails, the byte after it is c, and a shift
    // of 2 lands on the match. Data shorter than the pattern never enters the loop.
    for (size_t start = 0; start + length <= data.size();) {
      if (std::equal(pattern_.begin(), pattern_.end(), data.begin() + start, same)) {
        return Occurrence{start, length};
      }
      // At the end of the data there is no following byte to look up.
      if (start + length == data.size()) break;
      start += shifts_[Fold(data[start + length])];
    }
    return std::nullopt;
  }

  const std::string& Pattern() const override { return pattern_; }

 private:
  // Not tolower, which follows whatever locale the agent has set.
  unsigned char Fold(unsigned char byte) const {
    // Only ASCII letters are folded. The unsigned type keeps bytes above 127 usable as table
    // indexes.
    return ignore_case_ && byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
  }

  const bool ignore_case_;
  const std::string pattern_;
  // How far the window moves, by the byte that follows it.
  std::array<size_t, UCHAR_MAX + 1> shifts_;
};

class RegMatchRule final : public MatchRule {
 public:
  // Quiet, or RE2 would write to the agent's standard error.
  RegMatchRule(std::string_view pattern, Case letter_case)
      : pattern_(pattern),
        expression_(letter_case == Case::kInsensitive ? "(?i)" + pattern_ : pattern_, RE2::Quiet) {}

  bool IsValid() const { return expression_.ok(); }

  bool Match(std::string_view data) const override { return RE2::PartialMatch(data, expression_); }

  std::optional<Occurrence> Search(std::string_view data) const override {
    re2::StringPiece found;
    if (!expression_.Match(data, 0, data.size(), RE2::UNANCHORED, &found, 1)) return std::nullopt;
    // RE2 returns a view into the data, so the pointer difference is the offset. The length can be
    // 0, for an expression that matches empty text.
    return Occurrence{static_cast<size_t>(found.data() - data.data()), found.size()};
  }

  const std::string& Pattern() const override { return pattern_; }

 private:
  const std::string pattern_;
  const RE2 expression_;
};

}  // namespace

std::unique_ptr<MatchRule> CreateMatchRule(std::string_view pattern, MatchRule::Syntax syntax,
                                           MatchRule::Case letter_case) {
  // An empty plain text would match everything.
  if (pattern.empty()) return nullptr;
  if (syntax == MatchRule::Syntax::kPlainText) {
    return std::make_unique<SundayMatchRule>(pattern, letter_case);
  }
  auto rule = std::make_unique<RegMatchRule>(pattern, letter_case);
  return rule->IsValid() ? std::move(rule) : nullptr;
}

bool MatchRuleSet::Add(std::string_view pattern, MatchRule::Syntax syntax) {
  std::unique_ptr<MatchRule> rule = CreateMatchRule(pattern, syntax, MatchRule::Case::kInsensitive);
  if (!rule) return false;
  rules_.push_back(std::move(rule));
  return true;
}

bool MatchRuleSet::MatchAny(std::string_view data) const {
  // False for an empty set, which is how a list without exceptions excludes nothing.
  return std::ranges::any_of(rules_, [&](const auto& rule) { return rule->Match(data); });
}
