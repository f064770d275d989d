#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstdint>
#include <memory>
#include <string_view>

// Ownership of protobuf-c messages, and views of their bytes.
namespace protocol {

struct FreeUnpacked {
  void operator()(void* message) const {
    protobuf_c_message_free_unpacked(static_cast<ProtobufCMessage*>(message), nullptr);
  }
};

template <typename Message = ProtobufCMessage>
using Unpacked = std::unique_ptr<Message, FreeUnpacked>;

// Null when the bytes are no such message. `descriptor` must be that of `Message`, and an
// `allocator` must take its memory from malloc.
template <typename Message = ProtobufCMessage>
Unpacked<Message> Unpack(const ProtobufCMessageDescriptor& descriptor, std::string_view bytes,
                         ProtobufCAllocator* allocator = nullptr) {
  return Unpacked<Message>(reinterpret_cast<Message*>(protobuf_c_message_unpack(
      &descriptor, allocator, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()))));
}

inline std::string_view View(const ProtobufCBinaryData& bytes) {
  return {reinterpret_cast<const char*>(bytes.data), bytes.len};
}

}  // namespace protocol
