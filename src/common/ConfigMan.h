#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/RefCounted.h"

struct ConfigValue {
  enum class Kind { kNone = 0, kText = 1, kNumber = 2, kFlag = 3 };

  Kind kind = Kind::kNone;
  int32_t number = 0;
  std::string text;

  bool operator==(const ConfigValue&) const = default;
};

// One row of an item table. The default is spelled as a switch would spell it.
struct ConfigItem {
  int32_t id;
  const char* key;
  ConfigValue::Kind kind;
  const char* default_text;
};

// Typed values by item id. Its builder fills it before sharing it; from then on it is read-only,
// and any thread may read it.
class ConfigMan : public vrn::RefCounted {
 public:
  using Texts = std::map<std::string, std::string>;

  // Every item at its default. The table outlives the object.
  explicit ConfigMan(std::span<const ConfigItem> items);

  // A text reads as the number 0, and a number as the empty text.
  int32_t GetInt(int32_t id) const { return values_[id].number; }
  bool GetBool(int32_t id) const { return GetInt(id) != 0; }
  const std::string& GetString(int32_t id) const { return values_[id].text; }

  // True when the value changed. A number is the text's leading decimal integer, or 0; one that
  // does not fit saturates.
  bool UpdateItem(const ConfigItem& item, const std::string& text);
  // Keys that the table lacks are ignored.
  void Update(const Texts& texts);

  bool operator==(const ConfigMan& other) const;

 private:
  const std::span<const ConfigItem> items_;
  std::vector<ConfigValue> values_;
};
