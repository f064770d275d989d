#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "src/common/Json.h"
#include "src/common/JsonWriter.h"
#include "tests/support/TestHost.h"

namespace {

using namespace std::string_literals;

TEST(JsonTest, WriterReplacesWhatIsNotUtf8AndKeepsTheRest) {
  const std::string bad = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain \"quoted\"\n\0."s, "plain \"quoted\"\n\0."s},
      {"é€😀\xF4\x8F\xBF\xBF", "é€😀\xF4\x8F\xBF\xBF"},
      {"a\xFFz", "a" + bad + "z"},
      {"cut\xE2\x82", "cut" + bad},
      {"\xF0\x9F\x98\"é", bad + "\"é"},
      {"\xC0\xAF", bad + bad},                      // overlong
      {"\xED\xA0\x80", bad + bad + bad},            // a surrogate
      {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // beyond the last code point
  };
  for (const auto& [raw, expected] : cases) {
    JsonWriter json;
    const auto document = Parsed(json.StartObject().Member(raw, raw).EndObject().Text());
    EXPECT_EQ(FindJsonString(document, expected), expected);
  }
}

TEST(JsonTest, BeginningIsCutBetweenCharactersAsTheyAreWritten) {
  const struct {
    std::string text;
    size_t size;
    std::string beginning;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 4, "ab"},
      {"abc", 1, ""},
      {"a\xC3\xA9", 4, "a"},  // two bytes of one character
      {"a\xC3\xA9", 5, "a\xC3\xA9"},
      {"a\x01", 8, "a"},  // escaped as six
      {"a\x01", 9, "a\x01"},
      {"a\"b", 4, "a"},
      {"a\xFF"
       "b",
       6, "a\xEF\xBF\xBD"},  // what is not UTF-8 is cut as it is replaced
      {"\xF0\x9F\x98\x80z", 5, ""},
  };
  for (const auto& [text, size, beginning] : cases) {
    EXPECT_EQ(JsonWriter::Beginning(text, size), beginning) << text << " " << size;
    EXPECT_LE(JsonWriter::ValueSize(JsonWriter::Beginning(text, size)), std::max<size_t>(size, 2));
  }
}

TEST(JsonTest, ATreeIsWrittenCompactly) {
  rapidjson::Document document;
  ASSERT_TRUE(ParseJson("{ \"a\": [1, -2, 0.5, true, null, {}, []], \"b\": \"\xFF\" }", &document));
  std::string text;
  ASSERT_TRUE(JsonValueToString(document, &text));
  EXPECT_EQ(text, "{\"a\":[1,-2,0.5,true,null,{},[]],\"b\":\"\xEF\xBF\xBD\"}");

  EXPECT_FALSE(JsonValueToString(rapidjson::Value(std::nan("")), &text));
  EXPECT_TRUE(text.starts_with("{\"a\""));
}

TEST(JsonTest, DeepNestingIsNoCrashInEitherDirection) {
  const std::string deep = std::string(500'000, '[') + std::string(500'000, ']');
  rapidjson::Document document;
  ASSERT_TRUE(ParseJson(deep, &document));
  std::string text;
  ASSERT_TRUE(JsonValueToString(document, &text));
  EXPECT_TRUE(text == deep);
}

TEST(JsonTest, OnlyOneWholeDocumentParses) {
  for (const std::string& text : {""s, "{"s, "{} x"s, "{}\0x"s, "[1,]"s}) {
    rapidjson::Document document;
    EXPECT_FALSE(ParseJson(text, &document)) << text;
  }
}

TEST(JsonTest, AnExponentThatWouldOverflowIsRefused) {
  const std::pair<const char*, bool> cases[] = {
      {"[0.000000000001e-2147483639]", false},
      {R"(["\\", 0.000000000001E-002147483639])", false},
      {"[0.000000000001e-99999999, 1e-000000000001, -2147483639]", true},
      {R"(["\"", "1e-2147483639"])", true},
  };
  for (const auto& [text, parses] : cases) {
    rapidjson::Document document;
    EXPECT_EQ(ParseJson(text, &document), parses) << text;
  }
}

TEST(JsonTest, FieldsAreReadByType) {
  const auto event = Parsed(R"({"s":"x\u0000y","i":-5,"u":18446744073709551615,"d":1.5})");
  const auto field_text = [&](const char* name) {
    std::string text = "absent";
    GetJsonFieldText(event, name, &text);
    return text;
  };
  EXPECT_EQ(field_text("s"), "x");
  EXPECT_EQ(field_text("i"), "-5");
  EXPECT_EQ(field_text("u"), "18446744073709551615");
  EXPECT_EQ(field_text("d"), "absent");
  EXPECT_EQ(GetJsonStringField(event, "i"), "");
  EXPECT_EQ(GetJsonStringField(Parsed("[]"), "s"), "");
}

}  // namespace
