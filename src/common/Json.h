#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <string_view>

// The one way in for JSON from outside. Nesting, however deep, does not use the stack. Strings keep
// their bytes, whether they are UTF-8 or not.
bool ParseJson(std::string_view text, rapidjson::Document* document);

// The text of a value that is a string.
inline std::string_view JsonText(const rapidjson::Value& value) {
  return {value.GetString(), value.GetStringLength()};
}

// Each answers nothing when `object` is no object, lacks the member, or has it with another type.
const rapidjson::Value* FindJsonMember(const rapidjson::Value& object, std::string_view name);
const rapidjson::Value* FindJsonObject(const rapidjson::Value& object, std::string_view name);
const rapidjson::Value* FindJsonArray(const rapidjson::Value& object, std::string_view name);
std::optional<std::string_view> FindJsonString(const rapidjson::Value& object,
                                               std::string_view name);

// The member's text when it is a string, else the empty text.
std::string GetJsonStringField(const rapidjson::Value& object, std::string_view name);

// True with a string member's text up to its first zero byte, or an integer member in decimal.
bool GetJsonFieldText(const rapidjson::Value& object, std::string_view name, std::string* text);
