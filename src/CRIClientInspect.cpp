// CRIClient's reading of containerd's verbose container information.

#include <algorithm>

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/CRIClient.h"
#include "src/common/Json.h"

namespace {

using rapidjson::Value;
using vrn::CStringUtil;

constexpr std::string_view kContainerTypeName = "ZVI_CONTAINER_TYPE";
// Names are added to the list while it is no longer than this.
constexpr size_t kCapabilitiesLength = 126;

void LogMissing(const char* member) {
  VRN_LOG(kError, "CRIClient ParseContainerdInfoInspect, Failed to find %s", member);
}

void WarnMissing(const char* member) {
  VRN_LOG(kWarn, "CRIClient ParseContainerdInfoInspect, Failed to find %s", member);
}

// The views point into the parsed document, so callers copy what they keep. Elements that are not
// strings are skipped.
std::vector<std::string_view> StringsOf(const Value& array) {
  std::vector<std::string_view> strings;
  for (const Value& element : array.GetArray()) {
    if (element.IsString()) strings.push_back(JsonText(element));
  }
  return strings;
}

// A missing array reads as an empty one, so callers can loop over the result without a check.
std::vector<std::string_view> ProcessStrings(const Value& process, const char* name) {
  if (const Value* array = FindJsonArray(process, name)) return StringsOf(*array);
  VRN_LOG(kDebug, "CRIClient ParseContainerdInfoInspect, runtimeSpec->process->%s not found", name);
  return {};
}

// The first entry that begins with `name` and has a value fills the field.
bool TakeEnvValue(std::string_view entry, std::string_view name, std::string* field) {
  if (!field->empty() || !entry.starts_with(name)) return false;
  const size_t equals = entry.find('=', name.size());
  if (equals != std::string_view::npos) *field = entry.substr(equals + 1);
  return !field->empty();
}

bool ParseContainerEnv(std::string_view entry, ContainerRecord* record) {
  return TakeEnvValue(entry, "RequestedIP", &record->requested_ip) ||
         TakeEnvValue(entry, "HOSTNAME", &record->hostname);
}

void ParseEnvironment(const Value& process, ContainerRecord* record) {
  for (const std::string_view entry : ProcessStrings(process, "env")) {
    // Only these entries are kept, and whether there are some decides what
    // ParseContainerdInfoInspect returns. The text may stand anywhere, so "LD_LIBRARY_PATH=/lib"
    // is kept as well.
    if (CStringUtil::stringContains(entry, "PATH=") ||
        CStringUtil::stringContains(entry, "KUBERNETES_SERVICE_HOST")) {
      record->env.emplace_back(entry);
    }
    // The name has 18 characters and the value is cut from position 19, so
    // "ZVI_CONTAINER_TYPE=web" gives "web". An entry of just 18 characters would make substr
    // throw.
    if (entry.size() > kContainerTypeName.size() &&
        CStringUtil::stringContains(entry, kContainerTypeName)) {
      record->container_type = entry.substr(kContainerTypeName.size() + 1);
    }
    ParseContainerEnv(entry, record);
  }
}

void ParseCapabilities(const Value& process, std::string* list) {
  const Value* capabilities = FindJsonObject(process, "capabilities");
  const Value* permitted = capabilities ? FindJsonArray(*capabilities, "permitted") : nullptr;
  if (!permitted) return;
  for (const std::string_view name : StringsOf(*permitted)) {
    // The length is checked before a name is added and names are not cut, so the list can end up
    // longer than the limit: at 126, a comma and "CAP_SYS_ADMIN" bring it to 140.
    if (list->size() > kCapabilitiesLength) break;
    if (!list->empty()) *list += ',';
    *list += name;
  }
}

void ParseRuntimeSpec(const Value& runtime_spec, ContainerRecord* record) {
  if (const Value* process = FindJsonObject(runtime_spec, "process")) {
    ParseEnvironment(*process, record);
    for (const std::string_view arg : ProcessStrings(*process, "args")) {
      record->args.emplace_back(arg);
    }
    ParseCapabilities(*process, &record->capabilities);
  } else {
    LogMissing("runtimeSpec->process");
  }
  // Read whether or not there was a process.
  if (const Value* annotations = FindJsonObject(runtime_spec, "annotations")) {
    record->instance_id = GetJsonStringField(*annotations, "io.kubernetes.product.instance-id");
  }
}

// False only when the mounts are missing, and then the record's privileged flag is not touched.
bool ParseConfig(const Value& config, ContainerRecord* record) {
  const Value* mounts = FindJsonArray(config, "mounts");
  if (!mounts) {
    WarnMissing("config->mounts");
    return false;
  }
  for (const Value& mount : mounts->GetArray()) {
    const auto host_path = FindJsonString(mount, "host_path");
    const auto container_path = FindJsonString(mount, "container_path");
    // A mount that lacks either path is left out, and the others still count.
    if (host_path && container_path) {
      record->mounts.push_back({std::string(*host_path), std::string(*container_path)});
    }
  }

  const Value* platform = FindJsonObject(config, "linux");
  const Value* security = platform ? FindJsonObject(*platform, "security_context") : nullptr;
  const Value* privileged = security ? FindJsonMember(*security, "privileged") : nullptr;
  // A break anywhere in the chain means not privileged, and so does any value but the JSON
  // boolean: the string "true" does not count.
  record->privileged = privileged && privileged->IsTrue();
  return true;
}

}  // namespace

// Fills the record member by member, logging and passing over most that are missing. A false
// result does not undo the fields filled before it, so callers may find a partly filled record.
bool CRIClient::ParseContainerdInfoInspect(std::string_view text, ContainerRecord* record) {
  if (text.empty()) return false;
  rapidjson::Document document;
  if (!ParseJson(text, &document) || !document.IsObject()) {
    // Only the length: the text holds the container's environment, secrets included.
    VRN_LOG(kError, "CRIClient ParseContainerdInfoInspect,  failed to parse doc %zu ", text.size());
    return false;
  }

  if (const auto sandbox_id = FindJsonString(document, "sandboxID")) {
    record->sandbox_id = *sandbox_id;
  } else {
    LogMissing("sandboxId");
  }
  if (const Value* pid = FindJsonMember(document, "pid"); pid && pid->IsNumber()) {
    // Converting a double outside the range of int32_t is undefined, so it is clamped first:
    // 3000000000 becomes 2147483647.
    record->pid = static_cast<int32_t>(std::clamp<double>(pid->GetDouble(), INT32_MIN, INT32_MAX));
  } else {
    LogMissing("pid");
  }
  if (const Value* runtime_spec = FindJsonObject(document, "runtimeSpec")) {
    ParseRuntimeSpec(*runtime_spec, record);
  } else {
    LogMissing("runtimeSpec");
  }
  if (const Value* config = FindJsonObject(document, "config")) {
    // A config without mounts ends the parse with false even when environment entries were found,
    // while a missing config only logs a warning.
    if (!ParseConfig(*config, record)) return false;
  } else {
    WarnMissing("config");
  }
  return !record->env.empty();
}
