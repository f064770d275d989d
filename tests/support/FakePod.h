#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "src/common/PodRouter.h"

// A guest's files, in memory. Any thread.
class FakePodService : public IPodService {
 public:
  struct File {
    std::string content;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool readable = true;
  };

  void SetFile(const std::string& path, File file);
  void SetLink(const std::string& path, const std::string& target);
  void RemoveFile(const std::string& path);
  int reads() const { return reads_; }

  std::string ReadLink(const char* path, int* error_code, std::string* error_text) override;
  int GetFileAttr(const char* path, VexaFileAttr* attr, std::string* error_text) override;
  int ReadFile(const char* path, uint64_t offset, uint32_t size, char* buffer,
               std::string* error_text) override;

 private:
  std::atomic<int> reads_ = 0;
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, std::string> links_;
};

// Stands where the module object does for as long as it lives: it knows the pods that the test
// adds, and keeps guest requests until the test answers them.
class FakePodRouter final : public IPodRouter {
 public:
  FakePodRouter() { InstallPodRouter(this); }
  ~FakePodRouter() { WithdrawPodRouter(); }

  void AddPod(vrn::scoped_refptr<IPodDataContext> context);
  void RemovePod(const std::string& obj_id);
  // The oldest request that has arrived, or null.
  std::unique_ptr<RequestBase> TakeRequest();

  void StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request) override;
  vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string& obj_id) override;

 private:
  std::mutex mutex_;
  std::map<std::string, vrn::scoped_refptr<IPodDataContext>> pods_;
  std::deque<std::unique_ptr<RequestBase>> requests_;
};
