#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vrn {

class CStringUtil {
 public:
  static bool stringEqual(std::string_view a, std::string_view b, bool ignore_case);
  static bool stringContains(std::string_view text, std::string_view part);
  static std::vector<std::string> stringSplit(std::string_view text, std::string_view separator,
                                              bool keep_empty);
  // Without white space at either end.
  static std::string stringTrimmed(std::string_view text);
  static std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // The number that the whole text spells, white space around it aside. Anything else, and a
  // number out of range, gives 0 and clears `*ok`. `ok` may be null.
  static int64_t StringToInt(std::string_view text, bool* ok, int base);
  static uint64_t StringToUInt(std::string_view text, bool* ok, int base);

  static std::string IntToString(int64_t value, int base);
  static std::string to_string(int32_t value);
  static std::string vec2str(const std::vector<char>& bytes);
};

}  // namespace vrn
