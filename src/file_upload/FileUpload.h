#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "host/api/Locks.h"
#include "host/api/ThreadUtil.h"
#include "src/common/PodConfig.h"
#include "src/file_upload/UploadHandlers.h"
#include "src/file_upload/UploadTask.h"

// Serves the server's requests for files of the pods, one at a time and at most one a second, on a
// thread of its own. A request with credentials is posted over HTTP; any other is sent in chunks
// through the message channel.
//
// The module owns it and calls Init, OnConfigChanged and Uninit, from one thread at a time.
class FileUpload final : private vrn::CThreadUtil {
 public:
  FileUpload() = default;
  ~FileUpload() override;

  // Applies the configuration and, if that enables uploads, registers the handlers and starts the
  // thread. No later configuration does that. True also when there was nothing to start.
  bool Init(const vrn::scoped_refptr<PodConfig>& config);
  // Disabling uploads drops the waiting requests unanswered.
  void OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config);
  // Waits for the running cycle: an upload, and a pause of up to a minute.
  void Uninit();

  // The handlers' side; any thread.
  bool IsEnabled() const { return enabled_; }
  // An HTTP upload uses the credentials that were stored last when it starts.
  void SetSecret(std::string_view ak, std::string_view sk);
  // False when uploads are disabled, or more tasks than the limit wait already.
  bool PushTask(const UploadTask& task);

  // The oldest task; any thread.
  std::optional<UploadTask> PopTask();

 private:
  void ClearQueue();

  // The rest runs on the upload thread.
  void run() override { UploadThread(); }
  void UploadThread();
  // Answers the pause that is to follow, in milliseconds.
  int64_t Serve(UploadTask* task);
  // The file's size, or nothing after a failure, which has been answered.
  std::optional<uint64_t> Upload(UploadTask* task);
  void UseStoredCredentials(UploadTask* task);

  FileGetHandler file_get_handler_{this};
  UploadSecurityHandler security_handler_{this};
  bool registered_ = false;
  std::string temp_file_path_;  // set before the thread starts
  std::atomic<bool> stop_requested_ = false;

  std::atomic<bool> enabled_ = false;
  std::atomic<int32_t> max_queue_count_ = 0;
  std::atomic<int32_t> max_file_size_ = 0;
  std::atomic<int32_t> max_mem_file_size_ = 0;
  std::atomic<int32_t> upload_timeout_ = 0;  // milliseconds

  vrn::CMutexUtil queue_lock_;
  std::deque<UploadTask> queue_ GUARDED_BY(queue_lock_);

  vrn::CMutexUtil credentials_lock_;
  std::string ak_ GUARDED_BY(credentials_lock_);
  std::string sk_ GUARDED_BY(credentials_lock_);
};
