#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Numbers and texts at byte offsets, for wire formats and for the tests that spoil them. The bytes
// must be long enough already.
namespace sandbox {

template <class Number>
void PutLittleEndian(std::string* bytes, size_t offset, Number value) {
  for (size_t i = 0; i < sizeof(Number); ++i) {
    (*bytes)[offset + i] = static_cast<char>(static_cast<uint64_t>(value) >> (8 * i));
  }
}

inline void Put16(std::string* bytes, size_t offset, uint16_t value) {
  PutLittleEndian(bytes, offset, value);
}
inline void Put32(std::string* bytes, size_t offset, uint32_t value) {
  PutLittleEndian(bytes, offset, value);
}
inline void Put64(std::string* bytes, size_t offset, uint64_t value) {
  PutLittleEndian(bytes, offset, value);
}

inline void PutBigEndian32(std::string* bytes, size_t offset, uint32_t value) {
  Put32(bytes, offset, __builtin_bswap32(value));
}

inline uint32_t GetBigEndian32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (const unsigned char byte : bytes.substr(offset, sizeof(value))) value = value << 8 | byte;
  return value;
}

// As much of the text as fits into a field of that size.
inline void PutText(std::string* bytes, size_t offset, size_t size, std::string_view text) {
  text.copy(bytes->data() + offset, size);
}

inline std::string Hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) hex += {kDigits[byte >> 4], kDigits[byte & 0xf]};
  return hex;
}

}  // namespace sandbox
