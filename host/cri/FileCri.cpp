// libcri.so: answers the container runtime's queries from documents in the application directory.

#include <rapidjson/pointer.h>

#include <cctype>
#include <ctime>
#include <optional>

#include "host/api/CriLibrary.h"
#include "host/api/FileUtil.h"
#include "host/api/ToolUtil.h"
#include "host/lib/JsonText.h"
#include "host/lib/PlainName.h"

namespace standin {
namespace {

using TextMap = CRIObject::TextMap;

constexpr size_t kMaxDocumentSize = 64 << 20;
constexpr char kErrorUnknown[] = "2";
constexpr char kErrorNotFound[] = "5";

struct StatusMember {
  const char* key;
  const char* pointer;
};
constexpr StatusMember kContainerTexts[] = {
    {"container_id", "/status/id"},
    {"container_name", "/status/metadata/name"},
    {"image_id", "/status/imageRef"},
    {"image_name", "/status/image/image"},
};

// Null unless the member exists and has that type.
const rapidjson::Value* Find(const rapidjson::Value& root, const char* pointer,
                             rapidjson::Type type) {
  const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(root);
  return value && value->GetType() == type ? value : nullptr;
}

bool ReadDocument(const char* folder, const std::string& id, rapidjson::Document* document,
                  TextMap* info) {
  const std::string path =
      vrn::CToolUtil::GetApplicationDirPath() + "/cri/" + folder + "/" + id + ".json";
  std::string text;
  if (!IsPlainFileName(id) || !vrn::CFileUtil::ReadFullFile(path, &text, kMaxDocumentSize)) {
    (*info)["error_code"] = kErrorNotFound;
    return false;
  }
  if (document->Parse<rapidjson::kParseIterativeFlag>(text).HasParseError()) {
    (*info)["error_code"] = kErrorUnknown;
    return false;
  }
  return true;
}

void CopyTexts(const rapidjson::Value& root, const char* pointer, TextMap* texts) {
  const rapidjson::Value* object = Find(root, pointer, rapidjson::kObjectType);
  if (!object) return;
  for (const auto& member : object->GetObject()) {
    if (member.value.IsString()) (*texts)[Text(member.name)] = Text(member.value);
  }
}

// An RFC 3339 time as nanoseconds since the epoch.
std::optional<int64_t> ParseTime(const char* text) {
  constexpr int64_t kSecondNs = 1'000'000'000;
  std::tm fields{};
  text = strptime(text, "%Y-%m-%dT%H:%M:%S", &fields);
  if (!text) return std::nullopt;

  int64_t fraction = 0;
  if (*text == '.') {
    for (int64_t unit = kSecondNs / 10; std::isdigit(static_cast<unsigned char>(*++text));
         unit /= 10) {
      fraction += (*text - '0') * unit;
    }
  }
  std::tm zone{};
  if (!strptime(text, "%z", &zone)) return std::nullopt;

  const int64_t seconds = timegm(&fields) - zone.tm_gmtoff;
  // The runtime gives the year 1 for a container that has not started.
  if (seconds < 0 || seconds >= INT64_MAX / kSecondNs) return std::nullopt;
  return seconds * kSecondNs + fraction;
}

// Has no state: every query reads its document anew.
class FileCri final : public CRIObject {
 public:
  bool SetEndpoint(const std::string&, int32_t*, std::string*, int) override { return true; }

  bool ContainerStatus(const std::string& container_id, TextMap* status, int) override {
    rapidjson::Document document;
    if (!ReadDocument("containers", container_id, &document, status)) return false;
    for (const StatusMember& member : kContainerTexts) {
      if (const auto* value = Find(document, member.pointer, rapidjson::kStringType)) {
        (*status)[member.key] = Text(*value);
      }
    }
    if (const auto* started = Find(document, "/status/startedAt", rapidjson::kStringType)) {
      if (const auto time = ParseTime(started->GetString())) {
        (*status)["started_at"] = std::to_string(*time);
      }
    }
    if (const auto* info = Find(document, "/info", rapidjson::kObjectType)) {
      (*status)["info"] = ToJson(*info);
    }
    return true;
  }

  bool InspectLabel(const std::string& id, TextMap* info, TextMap* labels, int timeout) override {
    TextMap annotations;
    return PodStatus(id, info, labels, &annotations, timeout);
  }

  bool PodStatus(const std::string& pod_id, TextMap* info, TextMap* labels, TextMap* annotations,
                 int) override {
    rapidjson::Document document;
    if (!ReadDocument("pods", pod_id, &document, info)) return false;
    CopyTexts(document, "/status/labels", labels);
    CopyTexts(document, "/status/annotations", annotations);
    return true;
  }
};

constinit FileCri g_client;

}  // namespace
}  // namespace standin

extern "C" CRIObject* GetModuleBase() { return &standin::g_client; }
