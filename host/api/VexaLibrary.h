#pragma once

#include <cstddef>
#include <cstdint>

// The objects of the sandbox runtime's libvexa_service.so. The library fixes the positions of their
// operations. Calls on one context and its objects must not overlap.

struct VexaFileAttr {
  uint8_t reserved0[56] = {};
  uint64_t size = 0;
  uint8_t reserved1[32] = {};
  int64_t mtime = 0;  // seconds since the epoch
  uint8_t reserved2[8] = {};
  int64_t ctime = 0;
  uint8_t reserved3[8] = {};
};
static_assert(offsetof(VexaFileAttr, size) == 56);
static_assert(offsetof(VexaFileAttr, mtime) == 96);
static_assert(offsetof(VexaFileAttr, ctime) == 112);

class IVexaError {
 public:
  virtual void Reserved0() {}
  virtual int Code() = 0;
  virtual const char* Info() = 0;     // may be null
  virtual const char* Message() = 0;  // may be null
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Release() = 0;

 protected:
  ~IVexaError() = default;
};

// Whatever it answers by pointer is the library's, and valid until the next call.
class IVexaFileAccess {
 public:
  // 0 on success.
  virtual int GetAttr(const char* path, VexaFileAttr* attr) = 0;
  virtual void Reserved1() {}
  // The number of bytes at `*data`; 0 at the end of the file, negative on failure.
  virtual int Read(const char* path, uint64_t offset, uint32_t size, const char** data) = 0;
  // Null on failure.
  virtual const char* ReadLink(const char* path, int* error_code) = 0;
  virtual void Reserved4() {}
  virtual IVexaError* LastError() = 0;  // may be null

 protected:
  ~IVexaFileAccess() = default;
};

class IVexaContext {
 public:
  virtual void Reserved0() {}
  virtual void Reserved1() {}
  virtual IVexaFileAccess* FileAccess() = 0;  // owned by the context
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Release() = 0;

 protected:
  ~IVexaContext() = default;
};

// The type of the library's export "CreateVexaContext". The caller releases the context and, when
// one is set, the error.
using CreateVexaContextFunc = IVexaContext* (*)(const char* api_path, const char* pod_id,
                                                IVexaError** error);
