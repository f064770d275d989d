#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <concepts>
#include <string>
#include <string_view>

// The one way out for JSON: compact, and valid UTF-8 whatever goes in. Each sequence of bytes that
// is not UTF-8 becomes U+FFFD; all else is kept.
//
//   JsonWriter json;
//   json.StartObject().Member("pid", 7).Member("comm", comm).EndObject();
//   Send(json.Text());
class JsonWriter {
 public:
  JsonWriter& StartObject();
  JsonWriter& EndObject();
  JsonWriter& StartArray();
  JsonWriter& EndArray();

  JsonWriter& Key(std::string_view name) { return Value(name); }
  JsonWriter& Value(std::string_view text);
  JsonWriter& Value(std::signed_integral auto number) {
    writer_.Int64(number);
    return *this;
  }
  JsonWriter& Value(std::unsigned_integral auto number) {
    writer_.Uint64(number);
    return *this;
  }

  template <class T>
  JsonWriter& Member(std::string_view name, const T& value) {
    return Key(name).Value(value);
  }

  // A whole tree, without recursion. False when it holds a number that JSON cannot spell.
  bool Tree(const rapidjson::Value& root);

  // The bytes that Value(text) writes, quotes and escapes included.
  static size_t ValueSize(std::string_view text);
  // The longest beginning of the text as Value writes it, cut between two characters, that
  // takes at most `size` bytes there.
  static std::string Beginning(std::string_view text, size_t size);

  std::string Text() const { return {buffer_.GetString(), buffer_.GetSize()}; }

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_{buffer_};
};

// Writes the value through a JsonWriter. On failure `*text` is left alone.
bool JsonValueToString(const rapidjson::Value& value, std::string* text);
