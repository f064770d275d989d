#include "src/file_upload/UploadAnswers.h"

#include "host/api/AlgorithmUtil.h"
#include "host/api/Log.h"
#include "host/api/MsgTransmit.h"
#include "src/common/Format.h"
#include "src/common/JsonWriter.h"
#include "src/file_upload/CredentialMask.h"

namespace {

bool SendAnswer(std::string_view type, const UploadTask& task, const JsonWriter& json) {
  IMsgTransmit* channel = GetMsgTransmitInstance();
  return channel && channel->SendWithObjId(type, json.Text(), task.obj_id, task.trace_id,
                                           MsgPriority::kNormal, 0);
}

}  // namespace

void SendGetResponse(const UploadTask& task, const HttpFailure& failure) {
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

bool SendContentChunk(const UploadTask& task, const ContentChunk& chunk) {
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

void SendContentError(const UploadTask& task, const ContentFailure& failure) {
  VRN_LOG(kWarn, "Scan Fail:%s,%s,%s,%u", task.hash.c_str(), task.trace_id.c_str(), failure.text,
          failure.total_count);
  SendContentChunk(task,
                   {.result = failure.text, .is_end = true, .total_count = failure.total_count});
}

void SendRefusal(const UploadTask& task) {
  constexpr const char* kText = "Too Many File to Send";
  if (task.http_mode) {
    SendGetResponse(task, {HttpFailure::Code::kQueueFull, kText});
  } else {
    SendContentError(task, {kText});
  }
}
