#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "src/file_type/MatchRule.h"
#include "src/file_type/WebFileMatchRuleList.h"

namespace {

using namespace std::string_literals;
using Case = MatchRule::Case;
using Syntax = MatchRule::Syntax;
using Type = WebFileMatchRule::Type;

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(MatchRuleTest, PlainSearchAgreesWithANaiveOneOnRandomData) {
  // Few letters, so that near misses are common. The other pairs differ by the case bit too.
  const std::string alphabet = "aAzZ@`[{\xC4\xE4\0"s;
  std::mt19937 random(1);
  const auto text_of = [&](size_t length) {
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };

  for (int round = 0; round < 50'000; ++round) {
    const std::string pattern = text_of(1 + random() % 4);
    const std::string data = text_of(random() % 60);
    // Without a terminator, so that the address sanitizer sees a read past the end.
    const std::vector<char> exact(data.begin(), data.end());
    const auto search = [&](Case letter_case) {
      const auto found = CreateMatchRule(pattern, Syntax::kPlainText, letter_case)
                             ->Search({exact.data(), exact.size()});
      return found ? found->start : std::string::npos;
    };
    ASSERT_EQ(search(Case::kSensitive), data.find(pattern)) << round;
    ASSERT_EQ(search(Case::kInsensitive), Lowered(data).find(Lowered(pattern))) << round;
  }
}

TEST(MatchRuleTest, AnExpressionMatchesAnywhereInItsRange) {
  const auto rule = CreateMatchRule("ph+p", Syntax::kRegex, Case::kInsensitive);
  const auto found = rule->Search("a\0.PHHP5"s);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->start, 3);
  EXPECT_EQ(found->length, 4);
  EXPECT_FALSE(rule->Match(std::string_view("a.php", 4)));
  EXPECT_FALSE(CreateMatchRule("php", Syntax::kRegex, Case::kSensitive)->Match("a.PHP"));
}

TEST(MatchRuleTest, UnusablePatternsBuildNoRule) {
  const std::pair<Type, const char*> cases[] = {
      {Type::kContentText, ""},         {Type::kContentRegex, ""},
      {Type::kNameRegex, "(open"},      {Type::kContentHex, "0x"},
      {Type::kContentHex, "0x4D0x5A1"}, {Type::kContentHex, "0x4D0xZZ"},
      {Type::kContentHex, "0x-1"},
  };
  for (const auto& [type, data] : cases) {
    EXPECT_FALSE(WebFileMatchRule().Init(data, type, false)) << data;
  }
}

TEST(MatchRuleTest, WebRulesLookWhereTheirTypeSaysAndOppositeInvertsThem) {
  const std::string four_misses = "key\1key\1key\1key\1";
  const struct {
    Type type;
    const char* data;
    std::string content;
    bool matches;
  } cases[] = {
      {Type::kContentRegex, "e.al", "EVAL", true},
      {Type::kContentRegex, "shell", "nothing", false},
      {Type::kContentText, "e.al", "eval", false},
      {Type::kContentText, "e.al", "an E.AL", true},
      {Type::kNameRegex, "^shell", "", true},
      {Type::kNameRegex, "eval", "eval", false},
      {Type::kContentHex, "0x4D0x000xfF", "..M\0\xFF"s, true},
      {Type::kContentHex, "0x4D0x5A", "0x4D0x5A", false},
      {Type::kTextThenPrintable, "key", "KEY\t\r\nabcde", true},
      {Type::kTextThenPrintable, "key", "key1234567", false},
      {Type::kTextThenPrintable, "key", "key1234567\x80 more", false},
      {Type::kTextThenPrintable, "key", "key1234567\0key12345678"s, true},
      {Type::kTextThenPrintable, "key", four_misses + "key12345678", true},
      {Type::kTextThenPrintable, "key", four_misses + "key\1key12345678", false},
      {Type::kTextThenPrintable, "a", "aaaaaa\0xxxxa12345678"s, true},
  };
  for (const auto& [type, data, content, matches] : cases) {
    for (const bool opposite : {false, true}) {
      WebFileMatchRule rule;
      ASSERT_TRUE(rule.Init(data, type, opposite));
      EXPECT_EQ(rule.Match("shell.php", content), matches != opposite) << data << " in " << content;
    }
  }
}

}  // namespace
