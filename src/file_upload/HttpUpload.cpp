#include "src/file_upload/HttpUpload.h"

#include <cinttypes>
#include <utility>
#include <vector>

#include "host/api/AlgorithmUtil.h"
#include "host/api/Configuration.h"
#include "host/api/HttpClient.h"
#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/common/Format.h"
#include "src/common/Text.h"
#include "src/file_upload/PodFileReader.h"
#include "src/file_upload/UploadAnswers.h"

namespace {

using Code = HttpFailure::Code;

constexpr const char* kEndpointSwitch = "upload_endpoint";
constexpr const char* kUploadPath = "/upload/fileUpload";
constexpr const char* kContentType = "multipart/form-data";
constexpr int64_t kMicrosecondsPerMs = 1000;
// For both of the host client's last two arguments, whose meaning is its own.
constexpr int kPostOption = 1;

std::string UploadEndpoint() {
  std::string endpoint;
  CTarselControl::GetInstance()->GetSwitchByKey(kEndpointSwitch, &endpoint);
  return endpoint;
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

std::string BuildExtQuery(std::string_view obj_id, std::string_view file_type,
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

// Empty without a secret or a date.
std::string CalcAuthorization(std::string_view secret, std::string_view content_type,
                              std::string_view date, std::string_view ext, std::string_view query) {
  if (secret.empty() || date.empty()) return {};
  std::string text = "POST\n";
  text.append(content_type).append("\n");
  text.append(date).append("\n");
  if (!ext.empty()) text.append(ext).append("\n");
  text.append(query);
  return vrn::CAlgorithmUtil::toBase64(vrn::CAlgorithmUtil::GetBufferHmacSha1(text, secret));
}

std::vector<std::string> HeaderLines(const UploadTask& task, const std::string& signature,
                                     const std::string& date) {
  return {
      "Authorization: " + task.ak + ":" + signature,
      std::string("Content-Type: ") + kContentType,
      "Date: " + date,
      "Connection: keep-alive",
      "ext: " + task.ext,
  };
}

HttpFailure PostFailure(std::string response) {
  return {Code::kPostFailed, "Post File Fail:", std::move(response)};
}

std::optional<HttpFailure> Fetch(const UploadTask& task, const UploadSettings& settings,
                                 PodFileReader* reader) {
  if (!reader->IsFile(task.path)) return HttpFailure{Code::kNoFile, "Vexa IsFile Fail"};
  if (!settings.AllowsSize(reader->GetSize())) {
    VRN_LOG(kWarn, "FileUpload file size limit:%s,%" PRIu64 ",%d", task.path.c_str(),
            reader->GetSize(), settings.max_file_size);
    return HttpFailure{Code::kBadSize, "Vexa File Size Fail"};
  }
  if (!reader->CopyToTempFile(settings.temp_file_path)) {
    return HttpFailure{Code::kReadFailed, "Vexa Read File Error"};
  }
  if (reader->GetSha256() != task.hash) {
    return HttpFailure{Code::kHashChanged, "Vexa Md5 Has Changed"};
  }
  return std::nullopt;
}

std::optional<HttpFailure> PostTempFile(const UploadTask& task, const UploadSettings& settings,
                                        const std::string& endpoint) {
  const std::string query = BuildExtQuery(task.obj_id, std::to_string(task.file_type), task.hash);
  const std::string date = std::to_string(NowSeconds());
  const std::string signature = CalcAuthorization(task.sk, kContentType, date, task.ext, query);
  if (signature.empty() || !FitsOnOneLine(task.ak) || !FitsOnOneLine(task.ext)) {
    return HttpFailure{Code::kNoAuthorization, "Calc Auth Fail"};
  }

  VRN_LOG(kInfo, "[Vexa ScanFile]: Start :%s %s", task.hash.c_str(), task.path.c_str());
  if (endpoint.empty()) return PostFailure(std::string(kEndpointSwitch) + " is not set");
  const std::string url = endpoint + kUploadPath + "?" + query;
  const int64_t timeout_us = settings.timeout_ms * kMicrosecondsPerMs;
  std::string response;
  if (!GetHttpInstance()->PostFile(url, settings.temp_file_path, HeaderLines(task, signature, date),
                                   &response, timeout_us, kPostOption, kPostOption)) {
    return PostFailure(std::move(response));
  }
  VRN_LOG(kInfo, "[Vexa ScanFile] End :%s %s", task.hash.c_str(), task.path.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> UploadByHttp(const UploadTask& task,
                                     vrn::scoped_refptr<IPodService> service,
                                     const UploadSettings& settings) {
  const std::string endpoint = UploadEndpoint();
  std::optional<HttpFailure> failure;
  {  // The temp file is gone before a failure is answered.
    PodFileReader reader(std::move(service));
    failure = Fetch(task, settings, &reader);
    if (!failure) failure = PostTempFile(task, settings, endpoint);
    if (!failure) return reader.GetSize();
  }
  SendGetResponse(task, *failure);
  return std::nullopt;
}
