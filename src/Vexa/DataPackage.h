#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "framework/Package.h"

// What a guest sends on the data channel: this head, in the node's byte order, and then a body.
struct DataPackageHead {
  static constexpr uint32_t kMagic = 0x44534144;
  enum class Kind : uint32_t { kSample = 0, kSampleLost = 1 };

  // `bytes` holds a whole head.
  static DataPackageHead Read(const char* bytes) {
    DataPackageHead head;
    std::memcpy(&head, bytes, sizeof(head));
    return head;
  }

  uint32_t magic;
  uint32_t total_length;  // the head included
  Kind kind;
};
static_assert(sizeof(DataPackageHead) == 12);

// How many samples a kSampleLost package reports; nothing when its body is too short to say.
inline std::optional<uint64_t> ReadLostCount(const vrn::Package& package) {
  constexpr size_t kCountOffset = 8;
  uint64_t count = 0;
  if (static_cast<size_t>(package.BodySize()) < kCountOffset + sizeof(count)) return std::nullopt;
  std::memcpy(&count, package.Body() + kCountOffset, sizeof(count));
  return count;
}
