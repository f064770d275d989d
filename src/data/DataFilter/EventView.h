#pragma once

#include <rapidjson/fwd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/data/DataFilter/EventFields.h"
#include "src/data/DataFilter/ProcFilterHashMap.h"

namespace kata {

// A field as a rule names it. Its position is looked up once, when the rule is configured.
struct FieldRef {
  FieldRef() = default;
  FieldRef(EventKind kind, std::string_view name)
      : name(name), position(CProcFilterHashMap::GetFieldIndex(kind, name)) {}

  std::string name;
  int32_t position = CProcFilterHashMap::kUnknownField;
};

// A field whose value is part of the key by which a rule recognises an event.
struct KeyField {
  FieldRef field;
  // An event that has the field, but no value in it, gets no key.
  bool force = true;
};

// An event as the rules read it, in whichever form it came. It refers to the event, and lives for
// one call.
class EventView {
 public:
  enum class Form { kJsonObject, kStringMap, kFieldVector };
  static constexpr size_t kFormCount = 3;
  using StringMap = std::map<std::string, std::string>;

  EventView(const rapidjson::Value& object) : json_(&object) {}
  EventView(const StringMap& map) : map_(&map) {}
  EventView(std::span<const std::string> texts) : texts_(texts) {}
  template <class Field>
  EventView(const FieldVector<Field>& fields) : texts_(fields.texts()) {}

  Form form() const;

  // Empty when the event lacks the field or, being JSON, has no string there.
  std::string_view Text(const FieldRef& field) const { return Find(field).value_or(""); }

  // Appends each field's value and a space; a field that the event lacks gives "N/A", and a JSON
  // integer its digits. False, with `*key` unfinished, when a forced field has no value.
  bool AppendKey(const std::vector<KeyField>& fields, std::string* key) const;

 private:
  std::optional<std::string_view> Find(const FieldRef& field) const;

  const rapidjson::Value* json_ = nullptr;
  const StringMap* map_ = nullptr;
  std::span<const std::string> texts_;
};

// False for the empty text and "N/A".
bool HasValue(std::string_view text);

}  // namespace kata
