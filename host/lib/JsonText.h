#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

// JSON for the stand-ins, which share no code with the module. Bytes pass as they are.
namespace standin {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The text of a value that is a string.
inline std::string Text(const rapidjson::Value& string) {
  return {string.GetString(), string.GetStringLength()};
}

// What `write` writes to the Writer that it is given.
template <class Write>
std::string WriteJson(Write write) {
  rapidjson::StringBuffer buffer;
  Writer json(buffer);
  write(json);
  return {buffer.GetString(), buffer.GetSize()};
}

inline std::string ToJson(const rapidjson::Value& value) {
  return WriteJson([&](Writer& json) { value.Accept(json); });
}

}  // namespace standin
