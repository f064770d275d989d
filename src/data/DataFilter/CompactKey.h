#pragma once

#include <string>

#include "host/api/AlgorithmUtil.h"

namespace kata {

// Stands for `key` in a table that never gives its keys out. The tables limit only the number of
// their entries, and a guest can make each key hundreds of kilobytes long, so a long key gives way
// to its digest.
inline std::string CompactKey(std::string key) {
  constexpr size_t kLongestWholeKey = 512;
  if (key.size() <= kLongestWholeKey) return key;
  std::string digest = vrn::CAlgorithmUtil::GetBufferSha256_s(key);
  if (digest.empty()) return key;
  return digest;
}

}  // namespace kata
