#include "src/file_upload/CredentialMask.h"

#include <vector>

#include "src/common/Json.h"
#include "src/common/JsonWriter.h"

namespace {

constexpr char kMask[] = "***";

// At any depth, so that a request of the wrong shape gives nothing away either.
void MaskMembers(rapidjson::Value* root) {
  std::vector<rapidjson::Value*> pending = {root};
  while (!pending.empty()) {
    rapidjson::Value* value = pending.back();
    pending.pop_back();
    if (value->IsArray()) {
      for (rapidjson::Value& element : value->GetArray()) pending.push_back(&element);
    } else if (value->IsObject()) {
      for (auto member = value->MemberBegin(); member < value->MemberEnd(); ++member) {
        const std::string_view name = JsonText(member->name);
        if (name == "ak" || name == "sk") member->value.SetString(rapidjson::StringRef(kMask));
        pending.push_back(&member->value);
      }
    }
  }
}

// `finish` may change the masked object before it is written.
template <class Finish>
std::string MaskObjectText(std::string_view text, Finish finish) {
  std::string masked = "<" + std::to_string(text.size()) + " bytes>";
  rapidjson::Document object;
  if (ParseJson(text, &object) && object.IsObject()) {
    MaskMembers(&object);
    finish(&object);
    JsonValueToString(object, &masked);
  }
  return masked;
}

void MaskDataTexts(rapidjson::Document* message) {
  for (auto member = message->MemberBegin(); member < message->MemberEnd(); ++member) {
    if (JsonText(member->name) != "data" || !member->value.IsString()) continue;
    member->value.SetString(MaskObjectText(JsonText(member->value), [](rapidjson::Document*) {}),
                            message->GetAllocator());
  }
}

}  // namespace

std::string MaskCredentials(std::string_view message) {
  return MaskObjectText(message, MaskDataTexts);
}

std::string MaskOccurrences(std::string_view text, std::string_view credential) {
  std::string masked;
  while (!credential.empty()) {
    const size_t at = text.find(credential);
    if (at == std::string_view::npos) break;
    masked.append(text.substr(0, at)).append(kMask);
    text.remove_prefix(at + credential.size());
  }
  return masked.append(text);
}
