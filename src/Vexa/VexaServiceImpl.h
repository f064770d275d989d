#pragma once

#include <memory>

#include "host/api/Locks.h"
#include "host/api/VexaLibrary.h"
#include "src/common/IPodService.h"

// Gives an object of the runtime's library back to it.
struct VexaReleaser {
  void operator()(auto* object) const { object->Release(); }
};
using VexaContextPtr = std::unique_ptr<IVexaContext, VexaReleaser>;

// One pod's context in the runtime's library. Any thread: calls into the library take turns, and a
// long read lets others in between its pieces.
class VexaService final : public IPodService {
 public:
  // `library` is held so that the context's code stays loaded for as long as the context.
  explicit VexaService(VexaContextPtr context,
                       vrn::scoped_refptr<vrn::RefCounted> library = nullptr)
      : library_(std::move(library)), context_(std::move(context)) {}

  std::string ReadLink(const char* path, int* error_code, std::string* error_text) override;
  int GetFileAttr(const char* path, VexaFileAttr* attr, std::string* error_text) override;
  int ReadFile(const char* path, uint64_t offset, uint32_t size, char* buffer,
               std::string* error_text) override;

 private:
  // One call into the library; answers like ReadFile.
  int ReadPiece(const char* path, uint64_t offset, uint32_t size, char* buffer,
                std::string* error_text);

  const vrn::scoped_refptr<vrn::RefCounted> library_;
  vrn::CMutexUtil lock_;
  const VexaContextPtr context_ GUARDED_BY(lock_);
};

// Empty on failure. The first call loads the library; when that fails, so does every later call.
// Any thread but the event loop.
vrn::scoped_refptr<IPodService> CreatePodService(const char* pod_id);
