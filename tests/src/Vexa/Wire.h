#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sandbox/Bytes.h"

// Protobuf fields and frames spelled out by hand, so that a wrong number in a schema shows.
namespace wire {

inline std::string Varint(uint64_t value) {
  std::string bytes;
  for (; value > 0x7f; value >>= 7) bytes += static_cast<char>(value | 0x80);
  return bytes + static_cast<char>(value);
}

inline std::string Number(int field, uint64_t value) { return Varint(field << 3) + Varint(value); }

// A text, bytes or a message.
inline std::string Field(int field, std::string_view bytes) {
  return Varint(field << 3 | 2) + Varint(bytes.size()) + std::string(bytes);
}

inline std::string BigEndian(uint32_t value) {
  std::string bytes(4, '\0');
  sandbox::PutBigEndian32(&bytes, 0, value);
  return bytes;
}

inline std::string Frame(uint32_t stream_id, char type, const std::string& data) {
  return BigEndian(data.size()) + BigEndian(stream_id) + type + '\0' + data;
}

inline std::string Request(uint32_t stream_id, std::string_view method, std::string_view input) {
  return Frame(stream_id, 1,
               Field(1, "katacontainers.audit.v1.AuditService") + Field(2, method) +
                   (input.empty() ? "" : Field(3, input)) + Number(4, 100'000'000));
}

inline std::string Reply(uint32_t stream_id, std::string_view output) {
  return Frame(stream_id, 2, Field(2, output));
}

inline std::string Status(int code, std::string_view message) {
  return Field(1, Number(1, code) + Field(2, message));
}

inline std::string InitMessage(const std::string& path) {
  return BigEndian(path.size()) + "any!" + path;
}

}  // namespace wire
