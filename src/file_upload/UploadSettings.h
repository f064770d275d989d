#pragma once

#include <cstdint>
#include <string>
#include <utility>

// What one upload goes by: a copy, taken when it starts. Sizes are bytes.
struct UploadSettings {
  bool AllowsSize(uint64_t size) const {
    return size > 0 && std::cmp_less_equal(size, max_file_size);
  }

  std::string temp_file_path;
  int32_t max_file_size = 0;
  int32_t max_mem_file_size = 0;  // a larger file passes through the temp file
  int32_t timeout_ms = 0;         // of an HTTP post
};
