#pragma once

#include <string>
#include <string_view>

#include "src/common/JsonWriter.h"

// The server's message that carries this JSON text as its "data".
inline std::string FileRequest(std::string_view data, std::string_view obj_id = "pod-1") {
  return JsonWriter()
      .StartObject()
      .Member("obj_id", obj_id)
      .Member("data", data)
      .EndObject()
      .Text();
}

// Bytes of every value, the first of them zero, in no period that divides a piece or a chunk.
inline std::string BinaryContent(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 257);
  return content;
}
