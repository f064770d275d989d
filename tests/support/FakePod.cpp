#include "tests/support/FakePod.h"

#include <cerrno>

namespace {

int Fail(std::string* error_text) {
  if (error_text) *error_text = "no such file";
  return IPodService::kRuntimeFailure;
}

}  // namespace

void FakePodService::SetFile(const std::string& path, File file) {
  std::lock_guard hold(mutex_);
  files_[path] = std::move(file);
}

void FakePodService::SetLink(const std::string& path, const std::string& target) {
  std::lock_guard hold(mutex_);
  links_[path] = target;
}

void FakePodService::RemoveFile(const std::string& path) {
  std::lock_guard hold(mutex_);
  files_.erase(path);
}

std::string FakePodService::ReadLink(const char* path, int* error_code, std::string* error_text) {
  std::lock_guard hold(mutex_);
  if (const auto link = links_.find(path); link != links_.end()) return link->second;
  *error_code = ENOENT;
  Fail(error_text);
  return {};
}

int FakePodService::GetFileAttr(const char* path, VexaFileAttr* attr, std::string* error_text) {
  std::lock_guard hold(mutex_);
  const auto found = files_.find(path);
  if (found == files_.end()) return Fail(error_text);
  const File& file = found->second;
  *attr = {.size = file.content.size(), .mtime = file.mtime, .ctime = file.ctime};
  return 0;
}

int FakePodService::ReadFile(const char* path, uint64_t offset, uint32_t size, char* buffer,
                             std::string* error_text) {
  if (!path || !buffer || size == 0 || size > kMaxReadSize) return kBadArguments;
  ++reads_;
  std::lock_guard hold(mutex_);
  const auto found = files_.find(path);
  if (found == files_.end() || !found->second.readable) return Fail(error_text);
  const std::string& content = found->second.content;
  return offset < content.size() ? static_cast<int>(content.copy(buffer, size, offset)) : 0;
}

void FakePodRouter::AddPod(vrn::scoped_refptr<IPodDataContext> context) {
  std::lock_guard hold(mutex_);
  pods_[context->GetPodInfo().obj_id] = context;
}

void FakePodRouter::RemovePod(const std::string& obj_id) {
  std::lock_guard hold(mutex_);
  pods_.erase(obj_id);
}

std::unique_ptr<RequestBase> FakePodRouter::TakeRequest() {
  std::lock_guard hold(mutex_);
  if (requests_.empty()) return nullptr;
  std::unique_ptr<RequestBase> request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

void FakePodRouter::StartPodRequest(const std::string& obj_id,
                                    std::unique_ptr<RequestBase> request) {
  if (!GetPodDataContext(obj_id)) return CompleteRequest(std::move(request), kRequestPodNotFound);
  std::lock_guard hold(mutex_);
  requests_.push_back(std::move(request));
}

vrn::scoped_refptr<IPodDataContext> FakePodRouter::GetPodDataContext(const std::string& obj_id) {
  std::lock_guard hold(mutex_);
  const auto found = pods_.find(obj_id);
  return found == pods_.end() ? nullptr : found->second;
}
