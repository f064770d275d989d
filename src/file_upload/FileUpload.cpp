#include "src/file_upload/FileUpload.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "host/api/AlgorithmUtil.h"
#include "host/api/Configuration.h"
#include "host/api/HttpClient.h"
#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "host/api/ToolUtil.h"
#include "src/common/Format.h"
#include "src/common/JsonWriter.h"
#include "src/common/PodRouter.h"
#include "src/file_upload/CredentialMask.h"
#include "src/file_upload/PodFileReader.h"

namespace {

constexpr const char* kTempFile = "/kor_vel_monitor_log/tmp_data";

constexpr int64_t kCyclePauseMs = 1000;
constexpr int64_t kMaxPauseMs = 60'000;
constexpr uint64_t kMebibyte = 1024 * 1024;

constexpr uint64_t kChunkSize = 10240;
constexpr uint64_t kChunkGapMs = 100;

constexpr const char* kEndpointSwitch = "upload_endpoint";
constexpr const char* kUploadPath = "/upload/fileUpload";
constexpr const char* kContentType = "multipart/form-data";
constexpr int64_t kMicrosecondsPerMs = 1000;

uint64_t DivideRoundingUp(uint64_t size, uint64_t unit) { return (size + unit - 1) / unit; }

std::string UploadEndpoint() {
  std::string endpoint;
  CTarselControl::GetInstance()->GetSwitchByKey(kEndpointSwitch, &endpoint);
  return endpoint;
}

bool FitsInHeaderLine(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string PercentEncoded(std::string_view text) {
  constexpr std::string_view kUnreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::string encoded;
  for (const char c : text) {
    if (kUnreserved.find(c) != std::string_view::npos) {
      encoded += c;
    } else {
      encoded += vrn::CStringUtil::strprintf("%%%02X", static_cast<uint8_t>(c));
    }
  }
  return encoded;
}

bool SendAnswer(std::string_view type, const UploadTask& task, const JsonWriter& json) {
  IMsgTransmit* channel = GetMsgTransmitInstance();
  return channel && channel->SendWithObjId(type, json.Text(), task.obj_id, task.trace_id,
                                           MsgPriority::kNormal, 0);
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
  const bool accepted = std::ssize(queue_) <= max_queue_count_;
  if (accepted) queue_.push_back(task);
  VRN_LOG(kInfo, "FileUpload %s trace:%s pod:%s file:%s", accepted ? "queue" : "droped",
          task.trace_id.c_str(), task.obj_id.c_str(), task.path.c_str());
  return accepted;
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
  const std::optional<uint64_t> size =
      task->http_mode ? UploadByHttp(task) : UploadByMessage(*task);

  const auto mebibytes = static_cast<int64_t>(DivideRoundingUp(size.value_or(0), kMebibyte));
  const int64_t pause = kCyclePauseMs + config->GetInt(PodConfig::kUploadBreak) * mebibytes;
  return pause < 0 || pause > kMaxPauseMs ? kMaxPauseMs : pause;
}

vrn::scoped_refptr<PodConfig> FileUpload::GetPodConfig(const std::string& obj_id) {
  const vrn::scoped_refptr<IPodDataContext> context = GetPodDataContext(obj_id);
  return context ? context->GetConfig() : nullptr;
}

vrn::scoped_refptr<IPodService> FileUpload::GetPodService(const std::string& obj_id) {
  const vrn::scoped_refptr<IPodDataContext> context = GetPodDataContext(obj_id);
  return context ? context->GetPodService() : nullptr;
}

bool FileUpload::CheckSize(const UploadTask& task, uint64_t size, const char* log_prefix) const {
  const int32_t limit = max_file_size_;
  if (size > 0 && std::cmp_less_equal(size, limit)) return true;
  VRN_LOG(kWarn, "%sfile size limit:%s,%s,%d", log_prefix, task.path.c_str(),
          std::to_string(size).c_str(), limit);
  return false;
}

std::optional<uint64_t> FileUpload::UploadByHttp(UploadTask* task) {
  {
    vrn::CMutexLockUtil hold(credentials_lock_);
    task->ak = ak_;
    task->sk = sk_;
  }
  uint64_t size = 0;
  const std::optional<HttpFailure> failure = FetchAndPost(*task, &size);
  if (!failure) return size;
  SendGetResponse(*task, *failure);
  return std::nullopt;
}

std::optional<FileUpload::HttpFailure> FileUpload::FetchAndPost(const UploadTask& task,
                                                                uint64_t* size) const {
  const std::string endpoint = UploadEndpoint();
  PodFileReader reader(GetPodService(task.obj_id));
  if (!reader.IsFile(task.path)) return HttpFailure{RetCode::kNoFile, "Vexa IsFile Fail"};
  *size = reader.GetSize();
  if (!CheckSize(task, *size, "FileUpload ")) {
    return HttpFailure{RetCode::kBadSize, "Vexa File Size Fail"};
  }
  if (!reader.CopyToTempFile(temp_file_path_)) {
    return HttpFailure{RetCode::kReadFailed, "Vexa Read File Error"};
  }
  if (reader.GetSha256() != task.hash) {
    return HttpFailure{RetCode::kHashChanged, "Vexa Md5 Has Changed"};
  }
  return PostTempFile(task, endpoint);
}

std::optional<FileUpload::HttpFailure> FileUpload::PostTempFile(const UploadTask& task,
                                                                const std::string& endpoint) const {
  const std::string query = BuildExtQuery(task.obj_id, std::to_string(task.file_type), task.hash);
  const std::string date = std::to_string(NowSeconds());
  const std::string signature = CalcAuthorization(task.sk, kContentType, date, task.ext, query);
  if (signature.empty() || !FitsInHeaderLine(task.ak) || !FitsInHeaderLine(task.ext)) {
    return HttpFailure{RetCode::kNoAuthorization, "Calc Auth Fail"};
  }

  VRN_LOG(kInfo, "[Vexa ScanFile]: Start :%s %s", task.hash.c_str(), task.path.c_str());
  const std::vector<std::string> headers = {
      "Authorization: " + task.ak + ":" + signature,
      std::string("Content-Type: ") + kContentType,
      "Date: " + date,
      "Connection: keep-alive",
      "ext: " + task.ext,
  };
  HttpFailure failure{RetCode::kPostFailed, "Post File Fail:"};
  if (endpoint.empty()) {
    failure.response = std::string(kEndpointSwitch) + " is not set";
    return failure;
  }
  if (!GetHttpInstance()->PostFile(endpoint + kUploadPath + "?" + query, temp_file_path_, headers,
                                   &failure.response, upload_timeout_ * kMicrosecondsPerMs, 1, 1)) {
    return failure;
  }
  VRN_LOG(kInfo, "[Vexa ScanFile] End :%s %s", task.hash.c_str(), task.path.c_str());
  return std::nullopt;
}

std::string FileUpload::BuildExtQuery(std::string_view obj_id, std::string_view file_type,
                                      std::string_view hash) {
  // The server signs the parameters in the order of their names.
  std::string query = "file_md5=";
  query.append(kNotAvailable);
  query.append("&file_sha256=").append(hash);
  query.append("&file_type=").append(file_type);
  // A tenant's label can supply the object id.
  query.append("&machine_uuid=").append(PercentEncoded(obj_id));
  return query;
}

std::string FileUpload::CalcAuthorization(std::string_view secret, std::string_view content_type,
                                          std::string_view date, std::string_view ext,
                                          std::string_view query) {
  if (secret.empty() || date.empty()) return {};
  std::string text = "POST\n";
  text.append(content_type).append("\n");
  text.append(date).append("\n");
  if (!ext.empty()) text.append(ext).append("\n");
  text.append(query);
  return vrn::CAlgorithmUtil::toBase64(vrn::CAlgorithmUtil::GetBufferHmacSha1(text, secret));
}

std::optional<uint64_t> FileUpload::UploadByMessage(const UploadTask& task) {
  uint64_t size = 0;
  const std::optional<ContentFailure> failure = FetchAndSend(task, &size);
  if (!failure) return size;
  SendContentError(task, *failure);
  return std::nullopt;
}

std::optional<FileUpload::ContentFailure> FileUpload::FetchAndSend(const UploadTask& task,
                                                                   uint64_t* size) const {
  vrn::scoped_refptr<IPodService> service = GetPodService(task.obj_id);
  if (!service) return ContentFailure{"Vexa service error!"};
  PodFileReader reader(std::move(service));
  if (!reader.IsFile(task.path)) return ContentFailure{"Vexa IsFile Fail"};
  *size = reader.GetSize();
  if (!CheckSize(task, *size, "")) return ContentFailure{"File Size Fail"};
  const bool fetched = std::cmp_greater(*size, max_mem_file_size_.load())
                           ? reader.CopyToTempFile(temp_file_path_)
                           : reader.ReadToMemory();
  if (!fetched) return ContentFailure{"Read File Fail"};
  if (reader.GetSha256() != task.hash) return ContentFailure{"Md5 Has Changed"};
  return SendChunks(task, &reader);
}

std::optional<FileUpload::ContentFailure> FileUpload::SendChunks(const UploadTask& task,
                                                                 PodFileReader* reader) {
  const uint64_t size = reader->GetSize();
  const auto total_count = static_cast<uint32_t>(DivideRoundingUp(size, kChunkSize));
  for (uint32_t index = 1; index <= total_count; ++index) {
    const uint64_t offset = (index - 1) * kChunkSize;
    const auto content = reader->ReadChunk(offset, std::min(kChunkSize, size - offset));
    if (!content) return ContentFailure{"ReadOffsetFile Fail", total_count};
    const Chunk chunk{.result = "success",
                      .content = *content,
                      .is_start = index == 1,
                      .is_end = index == total_count,
                      .index = index,
                      .total_count = total_count};
    if (!SendContentChunk(task, chunk)) return ContentFailure{"Send File Msg Fail", total_count};
    if (!chunk.is_end) vrn::CToolUtil::msleep(kChunkGapMs);
  }
  return std::nullopt;
}

void FileUpload::SendRefusal(const UploadTask& task) {
  constexpr const char* kText = "Too Many File to Send";
  if (task.http_mode) {
    SendGetResponse(task, {RetCode::kQueueFull, kText});
  } else {
    SendContentError(task, {kText});
  }
}

void FileUpload::SendGetResponse(const UploadTask& task, const HttpFailure& failure) {
  // A server that turns a key down may quote it.
  VRN_LOG(kWarn, "FileUpLoad Fail:%s,%s,%s%s", task.hash.c_str(), task.trace_id.c_str(),
          failure.text, MaskOccurrences(failure.response, task.ak).c_str());
  JsonWriter json;
  json.StartObject()
      .Member("traceId", task.trace_id)
      .Member("result", failure.text + failure.response)
      .Member("ret_code", static_cast<int32_t>(failure.code))
      .Member("fname", task.path)
      .Member("md5", task.hash)
      .Member("file_type", task.file_type);
  if (!task.ext.empty()) json.Member("ext", task.ext);
  SendAnswer("T_MSG_FILE_GET_RSP", task, json.EndObject());
}

bool FileUpload::SendContentChunk(const UploadTask& task, const Chunk& chunk) {
  JsonWriter json;
  json.StartObject()
      .Member("traceId", task.trace_id)
      .Member("result", chunk.result)
      .Member("fname", task.path)
      .Member("encode", "base64")
      .Member("is_start", chunk.is_start ? 1 : 0)
      .Member("is_end", chunk.is_end ? 1 : 0)
      .Member("sha256", task.hash)
      .Member("md5", kNotAvailable)
      .Member("size", chunk.content.size())
      .Member("index", chunk.index)
      .Member("total_count", chunk.total_count)
      .Member("content", vrn::CAlgorithmUtil::toBase64(chunk.content))
      .Member("file_type", task.file_type);
  return SendAnswer("T_MSG_FILE_CONTENT", task, json.EndObject());
}

void FileUpload::SendContentError(const UploadTask& task, const ContentFailure& failure) {
  VRN_LOG(kWarn, "Scan Fail:%s,%s,%s,%u", task.hash.c_str(), task.trace_id.c_str(), failure.text,
          failure.total_count);
  SendContentChunk(task,
                   {.result = failure.text, .is_end = true, .total_count = failure.total_count});
}
