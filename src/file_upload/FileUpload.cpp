#include "src/file_upload/FileUpload.h"

#include <utility>

#include "host/api/Log.h"
#include "host/api/ToolUtil.h"
#include "src/common/PodRouter.h"
#include "src/file_upload/ChunkedUpload.h"
#include "src/file_upload/HttpUpload.h"

namespace {

constexpr const char* kTempFile = "/kor_vel_monitor_log/tmp_data";

constexpr int64_t kCyclePauseMs = 1000;
constexpr int64_t kMaxPauseMs = 60'000;
constexpr uint64_t kMebibyte = 1024 * 1024;

vrn::scoped_refptr<PodConfig> GetPodConfig(const std::string& obj_id) {
  const vrn::scoped_refptr<IPodDataContext> context = GetPodDataContext(obj_id);
  return context ? context->GetConfig() : nullptr;
}

vrn::scoped_refptr<IPodService> GetPodService(const std::string& obj_id) {
  const vrn::scoped_refptr<IPodDataContext> context = GetPodDataContext(obj_id);
  return context ? context->GetPodService() : nullptr;
}

// The pod's break is due for each mebibyte that was begun.
int64_t PauseAfter(uint64_t size, const PodConfig& pod_config) {
  const auto mebibytes = static_cast<int64_t>((size + kMebibyte - 1) / kMebibyte);
  const int64_t pause = kCyclePauseMs + pod_config.GetInt(PodConfig::kUploadBreak) * mebibytes;
  return pause < 0 || pause > kMaxPauseMs ? kMaxPauseMs : pause;
}

}  // namespace

FileUpload::~FileUpload() {
  if (registered_) Uninit();
}

bool FileUpload::Init(const vrn::scoped_refptr<PodConfig>& config) {
  OnConfigChanged(config);
  if (!enabled_ || IsThreadRunning()) return true;
  temp_file_path_ = vrn::CToolUtil::GetApplicationDirPath() + kTempFile;

  IMsgTransmit* channel = GetMsgTransmitInstance();
  if (!channel || !channel->RegisterHandler(FileGetHandler::kType, &file_get_handler_)) {
    return false;
  }
  registered_ = true;
  if (!channel->RegisterHandler(UploadSecurityHandler::kType, &security_handler_)) return false;

  startThread();
  if (IsThreadRunning()) return true;
  VRN_LOG_PLAIN(kError, "FileUpload Init Thread Fail");
  return false;
}

void FileUpload::OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config) {
  if (!config) return;
  const bool enable =
      config->GetBool(PodConfig::kPodSafe) && !config->GetBool(PodConfig::kStopMonitor);
  max_queue_count_ = config->GetInt(PodConfig::kUploadQueueSize);
  max_file_size_ = config->GetInt(PodConfig::kMaxUploadSize);
  max_mem_file_size_ = config->GetInt(PodConfig::kMaxUploadMemFile);
  upload_timeout_ = config->GetInt(PodConfig::kMaxUploadTimeout);

  // The flag changes first, so that no task slips into the queue after it was cleared.
  if (enabled_.exchange(enable) != enable) {
    if (!enable) ClearQueue();
    VRN_LOG(kInfo, "Vexa file upload status changed, enable:%d", enable);
  }
  VRN_LOG(kInfo,
          "FileUpload config Changed, enable:%d, max_queue_count:%d, max_file_size:%d, "
          "max_mem_file_size:%d, upload_timeout:%d",
          enable, max_queue_count_.load(), max_file_size_.load(), max_mem_file_size_.load(),
          upload_timeout_.load());
}

void FileUpload::Uninit() {
  if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
    channel->UnregisterHandler(FileGetHandler::kType, &file_get_handler_);
    channel->UnregisterHandler(UploadSecurityHandler::kType, &security_handler_);
  }
  registered_ = false;
  stop_requested_ = true;
  waitForThreadFinish();
}

void FileUpload::SetSecret(std::string_view ak, std::string_view sk) {
  vrn::CMutexLockUtil hold(credentials_lock_);
  ak_ = ak;
  sk_ = sk;
}

bool FileUpload::PushTask(const UploadTask& task) {
  vrn::CMutexLockUtil hold(queue_lock_);
  if (!enabled_) return false;
  if (std::ssize(queue_) > max_queue_count_) {
    VRN_LOG(kInfo, "FileUpload droped trace:%s pod:%s file:%s", task.trace_id.c_str(),
            task.obj_id.c_str(), task.path.c_str());
    return false;
  }
  queue_.push_back(task);
  VRN_LOG(kInfo, "FileUpload queue trace:%s pod:%s file:%s", task.trace_id.c_str(),
          task.obj_id.c_str(), task.path.c_str());
  return true;
}

std::optional<UploadTask> FileUpload::PopTask() {
  vrn::CMutexLockUtil hold(queue_lock_);
  if (queue_.empty()) return std::nullopt;
  UploadTask task = std::move(queue_.front());
  queue_.pop_front();
  return task;
}

void FileUpload::ClearQueue() {
  std::deque<UploadTask> dropped;  // outlives the lock
  vrn::CMutexLockUtil hold(queue_lock_);
  dropped.swap(queue_);
}

void FileUpload::UploadThread() {
  SetThreadName("PodFileUpload");
  VRN_LOG_PLAIN(kInfo, "FileUpload thread start");
  while (!stop_requested_) {
    std::optional<UploadTask> task = PopTask();
    vrn::CToolUtil::msleep(task ? Serve(&*task) : kCyclePauseMs);
  }
}

int64_t FileUpload::Serve(UploadTask* task) {
  const vrn::scoped_refptr<PodConfig> config = GetPodConfig(task->obj_id);
  if (!config || !config->GetBool(PodConfig::kUploadEnable)) return kCyclePauseMs;

  VRN_LOG(kInfo, "vexa start upload pod:%s new:%d file:%s", task->obj_id.c_str(), task->http_mode,
          task->path.c_str());
  return PauseAfter(Upload(task).value_or(0), *config);
}

std::optional<uint64_t> FileUpload::Upload(UploadTask* task) {
  const UploadSettings settings = {.temp_file_path = temp_file_path_,
                                   .max_file_size = max_file_size_,
                                   .max_mem_file_size = max_mem_file_size_,
                                   .timeout_ms = upload_timeout_};
  if (!task->http_mode) return UploadByMessage(*task, GetPodService(task->obj_id), settings);
  UseStoredCredentials(task);
  return UploadByHttp(*task, GetPodService(task->obj_id), settings);
}

void FileUpload::UseStoredCredentials(UploadTask* task) {
  vrn::CMutexLockUtil hold(credentials_lock_);
  task->ak = ak_;
  task->sk = sk_;
}
