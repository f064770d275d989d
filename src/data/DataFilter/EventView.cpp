/*
 * Reads a field from whichever form the event has, JSON and maps by name and field vectors by
 * position, and joins such values into a key.
 */
#include "src/data/DataFilter/EventView.h"

#include "src/common/Format.h"
#include "src/common/Json.h"

namespace kata {

EventView::Form EventView::form() const {
  if (json_) return Form::kJsonObject;
  return map_ ? Form::kStringMap : Form::kFieldVector;
}

bool EventView::AppendKey(const std::vector<KeyField>& fields, std::string* key) const {
  std::string digits;
  for (const auto& [field, force] : fields) {
    std::optional<std::string_view> value = Find(field);
    // Find yields only strings, so a JSON integer is turned into text here. `value` then points
    // into `digits`, which must outlive it.
    if (!value && json_ && GetJsonFieldText(*json_, field.name, &digits)) value = digits;
    if (value && force && !HasValue(*value)) return false;
    key->append(value.value_or(kNotAvailable)).push_back(' ');
  }
  return true;
}

std::optional<std::string_view> EventView::Find(const FieldRef& field) const {
  if (json_) {
    const auto text = FindJsonString(*json_, field.name);
    // A JSON string may contain a NUL; the text ends there, so "ab\0cd" reads as "ab".
    return text ? text->substr(0, text->find('\0')) : text;
  }
  if (map_) {
    const auto entry = map_->find(field.name);
    if (entry == map_->end()) return std::nullopt;
    return entry->second;
  }
  if (field.position < 0 || field.position >= std::ssize(texts_)) return std::nullopt;
  return texts_[field.position];
}

bool HasValue(std::string_view text) { return !text.empty() && text != kNotAvailable; }

}  // namespace kata
