#include "src/common/ConfigMan.h"

#include <algorithm>
#include <cstdlib>

#include "src/common/Text.h"

namespace {

int32_t LeadingNumber(const std::string& text) {
  return static_cast<int32_t>(
      std::clamp<long long>(std::strtoll(text.c_str(), nullptr, kDecimal), INT32_MIN, INT32_MAX));
}

ConfigValue ParseValue(ConfigValue::Kind kind, const std::string& text) {
  switch (kind) {
    case ConfigValue::Kind::kText:
      return {.kind = kind, .text = text};
    case ConfigValue::Kind::kNumber:
      return {.kind = kind, .number = LeadingNumber(text)};
    case ConfigValue::Kind::kFlag:
      return {.kind = kind, .number = LeadingNumber(text) != 0};
    case ConfigValue::Kind::kNone:
      break;
  }
  return {};
}

}  // namespace

ConfigMan::ConfigMan(std::span<const ConfigItem> items) : items_(items) {
  int32_t max_id = 0;
  for (const ConfigItem& item : items_) max_id = std::max(max_id, item.id);
  values_.resize(max_id + 1);
  for (const ConfigItem& item : items_) UpdateItem(item, item.default_text);
}

bool ConfigMan::UpdateItem(const ConfigItem& item, const std::string& text) {
  ConfigValue value = ParseValue(item.kind, text);
  if (value == values_[item.id]) return false;
  values_[item.id] = std::move(value);
  return true;
}

void ConfigMan::Update(const Texts& texts) {
  for (const ConfigItem& item : items_) {
    if (const auto found = texts.find(item.key); found != texts.end()) {
      UpdateItem(item, found->second);
    }
  }
}

bool ConfigMan::operator==(const ConfigMan& other) const {
  return items_.data() == other.items_.data() && values_ == other.values_;
}
