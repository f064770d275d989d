#pragma once

#include <endian.h>

#include <cstdint>
#include <cstring>

// 32-bit words in network byte order, at any alignment.

inline uint32_t ReadBigEndian32(const char* bytes) {
  uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  return be32toh(word);
}

inline void WriteBigEndian32(uint32_t value, char* bytes) {
  const uint32_t word = htobe32(value);
  std::memcpy(bytes, &word, sizeof(word));
}
