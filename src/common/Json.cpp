#include "src/common/Json.h"

#include <rapidjson/memorystream.h>

#include <algorithm>

namespace {

// Far beyond any double, and far below what overflows.
constexpr size_t kMaxExponentDigits = 8;

size_t CountSignificantDigits(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  return std::min(text.find_first_not_of("0123456789"), text.size());
}

// RapidJSON 1.1 adds a negative exponent to a number's count of decimals in an int, and indexes a
// table with the sum. A sum that wraps around reads gigabytes past the table.
bool HasHugeNegativeExponent(std::string_view text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      in_string = !in_string;
    } else if (in_string) {
      if (text[i] == '\\') ++i;
    } else if (text[i] == '-' && i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E') &&
               CountSignificantDigits(text.substr(i + 1)) > kMaxExponentDigits) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseJson(std::string_view text, rapidjson::Document* document) {
  if (HasHugeNegativeExponent(text)) return false;
  rapidjson::MemoryStream stream(text.data(), text.size());
  document->ParseStream<rapidjson::kParseIterativeFlag>(stream);
  // The parser takes a zero byte for the end of the text.
  return !document->HasParseError() && stream.Tell() == text.size();
}

const rapidjson::Value* FindJsonMember(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  for (const auto& member : object.GetObject()) {
    if (JsonText(member.name) == name) return &member.value;
  }
  return nullptr;
}

const rapidjson::Value* FindJsonObject(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* value = FindJsonMember(object, name);
  return value && value->IsObject() ? value : nullptr;
}

const rapidjson::Value* FindJsonArray(const rapidjson::Value& object, std::string_view name) {
  const rapidjson::Value* value = FindJsonMember(object, name);
  return value && value->IsArray() ? value : nullptr;
}

std::optional<std::string_view> FindJsonString(const rapidjson::Value& object,
                                               std::string_view name) {
  const rapidjson::Value* value = FindJsonMember(object, name);
  if (!value || !value->IsString()) return std::nullopt;
  return JsonText(*value);
}

std::string GetJsonStringField(const rapidjson::Value& object, std::string_view name) {
  return std::string(FindJsonString(object, name).value_or(""));
}

bool GetJsonFieldText(const rapidjson::Value& object, std::string_view name, std::string* text) {
  const rapidjson::Value* value = FindJsonMember(object, name);
  if (!value) return false;
  if (value->IsString()) {
    *text = value->GetString();
  } else if (value->IsInt64()) {
    *text = std::to_string(value->GetInt64());
  } else if (value->IsUint64()) {
    *text = std::to_string(value->GetUint64());
  } else {
    return false;
  }
  return true;
}
