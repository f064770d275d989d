#include "src/common/JsonWriter.h"

#include <algorithm>
#include <vector>

#include "src/common/Json.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The well-formed sequences of more than one byte. Bytes after the second are always 80..BF.
struct SequenceForm {
  uint8_t first_min, first_max, second_min, second_max, length;
};
constexpr SequenceForm kForms[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

bool IsAscii(char c) { return static_cast<uint8_t>(c) < 0x80; }
bool IsContinuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

struct Sequence {
  size_t length;
  bool valid;
};

// The character that `text` begins with, or else as much of one as is there.
Sequence FirstSequence(std::string_view text) {
  const auto within = [&](size_t at, uint8_t min, uint8_t max) {
    return at < text.size() && static_cast<uint8_t>(text[at]) >= min &&
           static_cast<uint8_t>(text[at]) <= max;
  };
  for (const SequenceForm& form : kForms) {
    if (!within(0, form.first_min, form.first_max)) continue;
    if (!within(1, form.second_min, form.second_max)) break;
    size_t length = 2;
    while (length < form.length && within(length, 0x80, 0xBF)) ++length;
    return {length, length == form.length};
  }
  return {1, IsAscii(text[0])};
}

std::string ToValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    const Sequence sequence = FirstSequence(text);
    valid += sequence.valid ? text.substr(0, sequence.length) : kReplacement;
    text.remove_prefix(sequence.length);
  }
  return valid;
}

}  // namespace

JsonWriter& JsonWriter::StartObject() {
  writer_.StartObject();
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  writer_.EndObject();
  return *this;
}

JsonWriter& JsonWriter::StartArray() {
  writer_.StartArray();
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  writer_.EndArray();
  return *this;
}

JsonWriter& JsonWriter::Value(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), IsAscii)) {
    writer_.String(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()));
  } else {
    writer_.String(ToValidUtf8(text));
  }
  return *this;
}

bool JsonWriter::Tree(const rapidjson::Value& root) {
  struct Level {
    const rapidjson::Value* container;
    rapidjson::SizeType next;
  };
  std::vector<Level> open;

  // Closes the containers that are complete and answers the value that comes next, if any.
  const auto advance = [&]() -> const rapidjson::Value* {
    for (; !open.empty(); open.pop_back()) {
      const rapidjson::Value& container = *open.back().container;
      const rapidjson::SizeType index = open.back().next++;
      if (container.IsArray()) {
        if (index < container.Size()) return &container[index];
        EndArray();
      } else if (index < container.MemberCount()) {
        const auto& member = container.MemberBegin()[index];
        Key(JsonText(member.name));
        return &member.value;
      } else {
        EndObject();
      }
    }
    return nullptr;
  };

  for (const rapidjson::Value* value = &root; value; value = advance()) {
    if (value->IsString()) {
      Value(JsonText(*value));
    } else if (value->IsArray() || value->IsObject()) {
      value->IsArray() ? StartArray() : StartObject();
      open.push_back({value, 0});
    } else if (!value->Accept(writer_)) {
      return false;
    }
  }
  return true;
}

size_t JsonWriter::ValueSize(std::string_view text) {
  JsonWriter json;
  json.Value(text);
  return json.buffer_.GetSize();
}

std::string JsonWriter::Beginning(std::string_view text, size_t size) {
  std::string valid = ToValidUtf8(text);
  const std::string_view whole = valid;
  const auto boundary = [&](size_t at) {
    while (at > 0 && at < valid.size() && IsContinuation(valid[at])) --at;
    return at;
  };
  // Each character is escaped on its own, so a longer beginning never takes fewer bytes.
  size_t fits = 0;
  size_t too_long = valid.size() + 1;
  while (too_long - fits > 1) {
    const size_t middle = fits + (too_long - fits) / 2;
    const size_t at = boundary(middle);
    if (ValueSize(whole.substr(0, at)) <= size) {
      fits = middle;
    } else {
      too_long = middle;
    }
  }
  valid.resize(boundary(fits));
  return valid;
}

bool JsonValueToString(const rapidjson::Value& value, std::string* text) {
  JsonWriter json;
  if (!json.Tree(value)) return false;
  *text = json.Text();
  return true;
}
