#pragma once

#include <cstdint>
#include <string>

#include "framework/RefCounted.h"
#include "host/api/VexaLibrary.h"

// The files of one pod's guest, through the sandbox runtime. Any thread but the event loop: calls
// wait for the guest. `error_text` may be null; otherwise it receives the runtime's text.
class IPodService : public vrn::RefCounted {
 public:
  static constexpr int kBadArguments = -998;
  static constexpr int kRuntimeFailure = -999;
  static constexpr uint32_t kMaxReadSize = 50 * 1024 * 1024;

  // The link's target; empty on failure.
  virtual std::string ReadLink(const char* path, int* error_code, std::string* error_text) = 0;
  // 0 or kRuntimeFailure.
  virtual int GetFileAttr(const char* path, VexaFileAttr* attr, std::string* error_text) = 0;
  // The number of bytes read, fewer than `size` at the end of the file; or one of the two failures.
  virtual int ReadFile(const char* path, uint64_t offset, uint32_t size, char* buffer,
                       std::string* error_text) = 0;
};
