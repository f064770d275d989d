#pragma once

#include <algorithm>
#include <string_view>

// The base that the host's number conversions are given.
inline constexpr int kDecimal = 10;
inline constexpr int kHexadecimal = 16;

// False for outside text that would end the line that it is written into, or cut it short.
inline bool FitsOnOneLine(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}
