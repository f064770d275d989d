#include "src/file_upload/UploadHandlers.h"

#include <optional>

#include "host/api/Log.h"
#include "src/common/Json.h"
#include "src/file_upload/CredentialMask.h"
#include "src/file_upload/FileUpload.h"
#include "src/file_upload/UploadAnswers.h"

namespace {

constexpr size_t kSha256TextLength = 64;

bool ParseObject(std::string_view text, const char* who, rapidjson::Document* document) {
  if (ParseJson(text, document) && document->IsObject()) return true;
  VRN_LOG(kError, "%s parse failed!", who);
  return false;
}

bool ParseMessage(std::string_view body, const char* who, rapidjson::Document* document) {
  if (!body.empty()) return ParseObject(body, who, document);
  VRN_LOG(kError, "%s Msg Empty", who);
  return false;
}

void StoreCredentials(FileUpload* upload, std::string_view ak, std::string_view sk,
                      std::string_view body) {
  if (ak.empty() || sk.empty()) VRN_LOG(kWarn, "ak/sk empty:%s", MaskCredentials(body).c_str());
  upload->SetSecret(ak, sk);
}

void ReadOptionalMembers(const rapidjson::Value& data, UploadTask* task) {
  task->ext = GetJsonStringField(data, "ext");

  const auto ak = FindJsonString(data, "ak");
  const auto sk = FindJsonString(data, "sk");
  if (ak && sk) {
    task->ak = *ak;
    task->sk = *sk;
    task->http_mode = true;
  }

  const rapidjson::Value* file_type = FindJsonMember(data, "file_type");
  if (file_type && file_type->IsInt()) task->file_type = file_type->GetInt();

  task->hash = GetJsonStringField(data, "sha256");
  if (task->hash.size() != kSha256TextLength) task->hash = GetJsonStringField(data, "md5");
}

std::optional<UploadTask> ParseFileRequest(std::string_view body) {
  constexpr const char* kWho = "FileGetHandler";
  rapidjson::Document message;
  if (!ParseMessage(body, kWho, &message)) return std::nullopt;
  const auto obj_id = FindJsonString(message, "obj_id");
  const auto data_text = FindJsonString(message, "data");
  if (!obj_id || !data_text) {
    VRN_LOG(kError, "FileGetHandler format error! no obj_id or data!");
    return std::nullopt;
  }

  rapidjson::Document data;
  if (!ParseObject(*data_text, kWho, &data)) return std::nullopt;
  const auto trace_id = FindJsonString(data, "trace_id");
  const auto path = FindJsonString(data, "path");
  if (!trace_id || !path) {
    VRN_LOG(kError, "FileGetHandler data format error!");
    return std::nullopt;
  }

  UploadTask task{.obj_id = std::string(*obj_id),
                  .path = std::string(*path),
                  .trace_id = std::string(*trace_id)};
  ReadOptionalMembers(data, &task);
  return task;
}

}  // namespace

void FileGetHandler::handler(const std::string& body) {
  VRN_LOG(kDebug, "FileGetHandler msg:\n%s", MaskCredentials(body).c_str());
  if (!upload_->IsEnabled()) return;
  const std::optional<UploadTask> task = ParseFileRequest(body);
  if (!task) return;
  if (task->http_mode) StoreCredentials(upload_, task->ak, task->sk, body);
  if (!upload_->PushTask(*task)) SendRefusal(*task);
}

void UploadSecurityHandler::handler(const std::string& body) {
  VRN_LOG(kDebug, "UploadSecurityHandler msg:\n%s", MaskCredentials(body).c_str());
  rapidjson::Document message;
  if (!ParseMessage(body, "CFileGetSecretHandler", &message)) return;
  const auto ak = FindJsonString(message, "ak");
  const auto sk = FindJsonString(message, "sk");
  if (ak && sk && FindJsonString(message, "trace_id")) StoreCredentials(upload_, *ak, *sk, body);
}
