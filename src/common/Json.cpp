#include "src/common/Json.h"

#include <rapidjson/memorystream.h>

bool ParseJson(std::string_view text, rapidjson::Document* document) {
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
