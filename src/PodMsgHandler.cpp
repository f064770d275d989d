#include "src/PodMsgHandler.h"

#include "host/api/Log.h"
#include "src/common/Json.h"

namespace {

constexpr std::string_view kMessageType = "T_MSG_PUSH_CLIENT_CONF_WITH_OBJ_ID";

}  // namespace

void PodMsgHandler::Register() {
  if (std::exchange(registered_, true)) return;
  if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
    channel->RegisterHandler(kMessageType, this);
  }
}

void PodMsgHandler::Unregister() {
  if (!std::exchange(registered_, false)) return;
  if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
    channel->UnregisterHandler(kMessageType, this);
  }
}

void PodMsgHandler::handler(const std::string& body) {
  if (!delegate_) return;
  VRN_LOG(kDebug, "PodMsgHandler handler content:%s", body.c_str());
  rapidjson::Document document;
  if (const std::optional<PushRecord> record = ParseMessage(body, &document)) {
    delegate_->OnPodMessage(*record);
  } else {
    VRN_LOG_PLAIN(kError, "PodMsgHandler handler parse failed!");
  }
}

std::optional<PodMsgHandler::PushRecord> PodMsgHandler::ParseMessage(
    const std::string& body, rapidjson::Document* document) {
  if (!ParseJson(body, document)) return std::nullopt;
  const auto type = FindJsonString(*document, "type");
  const rapidjson::Value* data = FindJsonMember(*document, "data");
  if (!type || !data || !(data->IsString() || data->IsObject())) return std::nullopt;
  return PushRecord{std::string(*type), GetJsonStringField(*document, "obj_id"), *data};
}
