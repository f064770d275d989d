#include "src/Vexa/VexaServiceImpl.h"

#include <algorithm>
#include <cstring>

#include "host/api/LibLoader.h"
#include "host/api/Log.h"
#include "src/common/LoaderGate.h"

namespace {

constexpr char kLibraryName[] = "libvexa_service.so";
constexpr char kApiPath[] = "/run/vexa/api";
constexpr uint32_t kMaxPieceSize = 16 * 1024;

// The runtime's library, after the one attempt to load it.
class RuntimeLibrary final : public vrn::RefCounted {
 public:
  RuntimeLibrary() {
    if (!loader_.load()) {
      VRN_LOG(kError, "CreatePodService load library failed, %s", kLibraryName);
      return;
    }
    entry_ = reinterpret_cast<CreateVexaContextFunc>(loader_.resolve("CreateVexaContext"));
    if (!entry_) {
      VRN_LOG(kError, "CreatePodService Get 'CreateVexaContext' failed!, %s", kLibraryName);
    }
  }

  // Null when the attempt failed.
  CreateVexaContextFunc entry() const { return entry_; }

 private:
  vrn::CLibLoader loader_{kLibraryName};
  CreateVexaContextFunc entry_ = nullptr;
};

vrn::CMutexUtil g_load_lock;
vrn::scoped_refptr<RuntimeLibrary> g_library GUARDED_BY(g_load_lock);

// Null when it is too late for the attempt.
vrn::scoped_refptr<RuntimeLibrary> GetLibrary() {
  vrn::CMutexLockUtil hold(g_load_lock);
  if (const LoaderPermit permit; permit && !g_library) g_library = vrn::MakeRef<RuntimeLibrary>();
  return g_library;
}

// A copy, because the library's texts last only until its next call.
std::string CopyText(const char* text) { return text ? text : ""; }

void CopyLastError(IVexaFileAccess* files, std::string* error_text) {
  if (!error_text) return;
  if (IVexaError* error = files->LastError()) *error_text = CopyText(error->Info());
}

}  // namespace

std::string VexaService::ReadLink(const char* path, int* error_code, std::string* error_text) {
  vrn::CMutexLockUtil hold(lock_);
  IVexaFileAccess* files = context_->FileAccess();
  std::string target = CopyText(files->ReadLink(path, error_code));
  CopyLastError(files, error_text);
  return target;
}

int VexaService::GetFileAttr(const char* path, VexaFileAttr* attr, std::string* error_text) {
  vrn::CMutexLockUtil hold(lock_);
  IVexaFileAccess* files = context_->FileAccess();
  if (files->GetAttr(path, attr) == 0) return 0;
  CopyLastError(files, error_text);
  return kRuntimeFailure;
}

int VexaService::ReadFile(const char* path, uint64_t offset, uint32_t size, char* buffer,
                          std::string* error_text) {
  if (!path || size == 0 || size > kMaxReadSize || !buffer) return kBadArguments;
  uint32_t done = 0;
  while (done < size) {
    const uint32_t piece = std::min(size - done, kMaxPieceSize);
    const int count = ReadPiece(path, offset + done, piece, buffer + done, error_text);
    if (count < 0) return count;
    done += count;
    if (static_cast<uint32_t>(count) < piece) break;
  }
  return static_cast<int>(done);
}

int VexaService::ReadPiece(const char* path, uint64_t offset, uint32_t size, char* buffer,
                           std::string* error_text) {
  vrn::CMutexLockUtil hold(lock_);
  IVexaFileAccess* files = context_->FileAccess();
  const char* data = nullptr;
  const int count = files->Read(path, offset, size, &data);
  if (count < 0 || static_cast<uint32_t>(count) > size) {
    CopyLastError(files, error_text);
    return kRuntimeFailure;
  }
  if (count > 0) std::memcpy(buffer, data, count);
  return count;
}

vrn::scoped_refptr<IPodService> CreatePodService(const char* pod_id) {
  const auto library = GetLibrary();
  if (!library || !library->entry()) return nullptr;

  IVexaError* reported = nullptr;
  VexaContextPtr context(library->entry()(kApiPath, pod_id, &reported));
  if (const std::unique_ptr<IVexaError, VexaReleaser> error{reported}) {
    VRN_LOG(kError, "CreatePodService vexa error, code:%d msg:%s info:%s", error->Code(),
            CopyText(error->Message()).c_str(), CopyText(error->Info()).c_str());
    return nullptr;
  }
  if (!context) {
    VRN_LOG_PLAIN(kError, "CreatePodService return NULL!");
    return nullptr;
  }
  return vrn::MakeRef<VexaService>(std::move(context), library);
}
