#include "src/Vexa/PodInfoCRIRequest.h"

#include <algorithm>

#include "framework/EventEngine.h"
#include "framework/ThreadPool.h"
#include "host/api/Log.h"
#include "host/api/Monitor.h"
#include "host/api/StringUtil.h"
#include "src/Vexa/CollectRules.h"
#include "src/Vexa/VexaServiceImpl.h"
#include "src/common/CurrentConfig.h"
#include "src/common/Text.h"

namespace {

using PodFacts = PodInfoCRIRequest::PodFacts;
using TextMap = ICRIClient::TextMap;

constexpr char kObjIdPrefix[] = "vexa-";
constexpr uint64_t kGrpcNotFound = 5;
constexpr uint32_t kMaxReleaseFileSize = 4096;

// Empty when the file cannot be read.
std::string ReadReleaseFile(IPodService& service, const char* path) {
  std::string text(kMaxReleaseFileSize, '\0');
  text.resize(std::max(service.ReadFile(path, 0, kMaxReleaseFileSize, text.data(), nullptr), 0));
  return text;
}

std::string_view FindPrettyName(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  const size_t key = text.find(kKey);
  if (key == std::string_view::npos) return {};
  const size_t start = text.find_first_not_of("\" ", key + kKey.size());
  const size_t line_end = text.find('\n', start);
  if (line_end == std::string_view::npos) return {};

  const std::string_view value = text.substr(start, line_end - start);
  const size_t last = value.find_last_not_of("\r\" ");
  return last == std::string_view::npos ? std::string_view() : value.substr(0, last + 1);
}

std::string ValueOf(const TextMap& map, const std::string& name) {
  const auto found = map.find(name);
  return found == map.end() ? std::string() : found->second;
}

void GetPodRuleInfos(const std::vector<CheckRule>& matched, const std::string& uid_label,
                     PodFacts* facts) {
  facts->rule_data = BuildCheckKeyJson(matched);
  const auto naming = std::find_if(matched.begin(), matched.end(),
                                   [](const CheckRule& rule) { return rule.is_objid; });
  if (naming == matched.end()) return;
  if (naming->sign_value.empty()) {
    VRN_LOG(kError, "VexaPodInstance GetPodRuleInfos set heart objid, but get none, %s",
            uid_label.c_str());
    return;
  }
  facts->previous_obj_id = std::exchange(facts->obj_id, kObjIdPrefix + naming->sign_value);
}

PodFacts IdentifyPod(const TextMap& labels, const TextMap& annotations) {
  const auto config = GetCurrentConfigOrDefaults();
  const std::string& uid_label = config->GetString(PodConfig::kCriPodId);

  PodFacts facts;
  if (const std::string uid = ValueOf(labels, uid_label); !uid.empty()) {
    facts.obj_id = kObjIdPrefix + uid;
  } else {
    VRN_LOG(kError, "VexaPodInstance RequestPodInfo pod uuid not found, %s", uid_label.c_str());
    CountException("kata_uuid_empty");
  }
  facts.user_id = ValueOf(labels, config->GetString(PodConfig::kCriZemuid));
  GetPodRuleInfos(MatchRules(labels, annotations), uid_label, &facts);
  return facts;
}

PodInfoCRIRequest::pod_info_cri_response_t ReportFailure(const std::string& pod_id,
                                                         const TextMap& info) {
  VRN_LOG(kError, "VexaPodInstance request cri failed, pod id:%s", pod_id.c_str());
  CountException("kata_cri_err");
  for (const auto& [key, value] : info) {
    VRN_LOG(kError, "err key:%s value:%s", key.c_str(), value.c_str());
  }
  bool has_code = false;
  const uint64_t code =
      vrn::CStringUtil::StringToUInt(ValueOf(info, "error_code"), &has_code, kDecimal);
  return {.not_found = has_code && code == kGrpcNotFound, .has_error_code = has_code};
}

}  // namespace

std::string GetOSRelease(IPodService& service) {
  std::string release =
      vrn::CStringUtil::stringTrimmed(ReadReleaseFile(service, "/etc/redhat-release"));
  if (release.empty()) release = FindPrettyName(ReadReleaseFile(service, "/etc/os-release"));
  return release;
}

void PodInfoCRIRequest::Post(const std::string& pod_id, vrn::scoped_refptr<ICRIClient> client) {
  auto task = vrn::NewTask<vrn::MemberRefFuncTask1<PodInfoCRIRequest, Query>>(
      &PodInfoCRIRequest::Run, this, Query{pod_id, std::move(client)});
  if (!PostTaskToPool(task)) VRN_LOG(kError, "VexaPodInstance RequestPodInfo push task failed");
}

void PodInfoCRIRequest::Run(const Query& query) {
  TextMap info;
  TextMap labels;
  TextMap annotations;
  pod_info_cri_response_t response;
  if (query.client->InspectPodStatus(query.pod_id, &info, &labels, &annotations)) {
    VRN_LOG_PLAIN(kDebug, "InspectLable succ!");
    response = {.ok = true, .facts = IdentifyPod(labels, annotations)};
    AddGuestFacts(query.pod_id, &response.facts);
  } else {
    response = ReportFailure(query.pod_id, info);
  }

  auto task = vrn::NewTask<vrn::MemberRefFuncTask1<PodInfoCRIRequest, pod_info_cri_response_t>>(
      &PodInfoCRIRequest::DeliverResponse, this, response);
  if (!PostTaskToMain(task)) {
    VRN_LOG(kError, "VexaPodInstance send back cri response error! pod id:%s",
            response.facts.obj_id.c_str());
  }
}

void PodInfoCRIRequest::AddGuestFacts(const std::string& pod_id, PodFacts* facts) {
  vrn::CMutexLockUtil hold(lock_);
  if (!pod_service_) pod_service_ = CreatePodService(pod_id.c_str());
  if (!pod_service_) {
    CountException("kata_create_sevice_err");
    VRN_LOG(kError, "VexaPodInstance Create pod service failed! pod_id:%s pod_sid:%s",
            facts->obj_id.c_str(), pod_id.c_str());
    return;
  }
  facts->pod_service = pod_service_;
  facts->os_release = GetOSRelease(*pod_service_);
  VRN_LOG(kDebug, "VexaPodInstance id:%s os_release:%s", facts->obj_id.c_str(),
          facts->os_release.c_str());
}

void PodInfoCRIRequest::DeliverResponse(const pod_info_cri_response_t& response) {
  if (owner_) owner_->OnPodCRIInfo(response);
}
