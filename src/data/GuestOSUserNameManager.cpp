#include "src/data/GuestOSUserNameManager.h"

#include <algorithm>

#include "framework/ThreadPool.h"
#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/common/Format.h"
#include "src/common/PodRouter.h"
#include "src/common/Text.h"

namespace {

constexpr size_t kCapacity = 256;
constexpr size_t kRequestLogSize = 160;
constexpr size_t kFileReadSize = 2048;

constexpr size_t kNameField = 0;
constexpr size_t kIdField = 2;

bool IsEmpty(const GuestScope& scope) { return scope.pod_id.empty() && scope.container_id.empty(); }

// A guest names its containers itself. With the pod in the key, it cannot supply the names of
// another pod's container. No container id holds a slash.
std::string CacheKey(const GuestScope& scope) {
  return std::string(scope.pod_id).append("/").append(scope.container_id);
}

// The first line of an id wins.
std::map<int32_t, std::string> ParseNames(std::string_view text) {
  std::map<int32_t, std::string> names;
  for (const std::string& line : vrn::CStringUtil::stringSplit(text, "\n", true)) {
    std::vector<std::string> fields = vrn::CStringUtil::stringSplit(line, ":", true);
    if (fields.size() <= kIdField) continue;
    bool is_number = false;
    const int64_t id = vrn::CStringUtil::StringToInt(fields[kIdField], &is_number, kDecimal);
    // Ids are 32 bits, written with or without a sign.
    if (!is_number || id < INT32_MIN || id > UINT32_MAX) continue;
    names.try_emplace(static_cast<int32_t>(id), std::move(fields[kNameField]));
  }
  return names;
}

std::string_view NameOf(const std::map<int32_t, std::string>& names, int32_t id) {
  const auto found = names.find(id);
  return found == names.end() ? kNotAvailable : found->second;
}

}  // namespace

constexpr CGuestOSUserNameManager::NameFile CGuestOSUserNameManager::kPasswd = {
    "passwd", "/etc/passwd", "-user", &GuestNameEntry::user_names};
constexpr CGuestOSUserNameManager::NameFile CGuestOSUserNameManager::kGroup = {
    "group", "/etc/group", "-group", &GuestNameEntry::group_names};

bool CGuestOSUserNameManager::GetUserAndGroupName(const GuestScope& scope, int32_t uid,
                                                  std::string* user, int32_t gid,
                                                  std::string* group) {
  if (IsEmpty(scope)) return false;
  const std::string key = CacheKey(scope);

  vrn::CMutexLockUtil hold(cache_lock_);
  const GuestNameEntry* entry = FindEntry(key);
  *user = entry ? NameOf(entry->user_names, uid) : "";
  *group = entry ? NameOf(entry->group_names, gid) : "";
  return entry != nullptr;
}

bool CGuestOSUserNameManager::GetUserName(const GuestScope& scope, int32_t uid, std::string* user) {
  std::string group;
  return GetUserAndGroupName(scope, uid, user, 0, &group);
}

bool CGuestOSUserNameManager::GetGroupName(const GuestScope& scope, int32_t gid,
                                           std::string* group) {
  std::string user;
  return GetUserAndGroupName(scope, 0, &user, gid, group);
}

bool CGuestOSUserNameManager::RequestPasswdFile(const std::string& obj_id,
                                                const GuestScope& scope) {
  return RequestFile(kPasswd, obj_id, scope);
}

bool CGuestOSUserNameManager::RequestGroupFile(const std::string& obj_id, const GuestScope& scope) {
  return RequestFile(kGroup, obj_id, scope);
}

bool CGuestOSUserNameManager::ParsePasswdFile(const GuestScope& scope, int status,
                                              std::string_view text) {
  return ParseFile(kPasswd, scope, status, text);
}

bool CGuestOSUserNameManager::ParseGroupFile(const GuestScope& scope, int status,
                                             std::string_view text) {
  return ParseFile(kGroup, scope, status, text);
}

std::string CGuestOSUserNameManager::GetMonitorInfo() {
  vrn::CMutexLockUtil hold(cache_lock_);
  return vrn::CStringUtil::strprintf(
      "Kata-GuestOSUserGroupManager==>UserGroupCacheSize:%zu, RequestLogCache:%zu",
      name_cache_.size(), request_log_.size());
}

bool CGuestOSUserNameManager::RequestFile(const NameFile& file, const std::string& obj_id,
                                          const GuestScope& scope) {
  if (!LogRequest(CacheKey(scope) + file.request_suffix)) return true;
  if (obj_id.empty()) return false;

  auto request = std::make_unique<GetFileContentRequest>(OnGetFileContentResult);
  request->obj_id = obj_id;
  request->pod_id = scope.pod_id;
  request->container_id = scope.container_id;
  request->path = file.path;
  request->size = kFileReadSize;
  StartPodRequest(obj_id, std::move(request));
  return true;
}

bool CGuestOSUserNameManager::LogRequest(std::string request_key) {
  vrn::CMutexLockUtil hold(cache_lock_);
  if (std::count(request_log_.begin(), request_log_.end(), request_key) > 0) return false;
  request_log_.push_front(std::move(request_key));
  if (request_log_.size() > kRequestLogSize) request_log_.pop_back();
  return true;
}

void CGuestOSUserNameManager::OnGetFileContentResult(int status,
                                                     std::unique_ptr<RequestBase> request,
                                                     std::unique_ptr<ResponseBase> response) {
  using ParseTask =
      vrn::FuncTask3<int, std::unique_ptr<RequestBase>, std::unique_ptr<ResponseBase>>;
  auto task =
      vrn::NewTask<ParseTask>(OnFileContentTask, status, std::move(request), std::move(response));
  if (PostTaskToPool(task)) return;
  VRN_LOG(kError, "OnGetFileContentResult push task failed!");
  task->Run();
}

void CGuestOSUserNameManager::OnFileContentTask(int status, std::unique_ptr<RequestBase> request,
                                                std::unique_ptr<ResponseBase> response) {
  CGuestOSUserNameManager* manager = GetInstance();
  if (!manager) return;

  std::string_view text;
  if (status == kRequestAnswered && response) {
    status = response->result;
    if (status == 0) text = static_cast<GetFileContentResponse&>(*response).data;
  }
  const auto& asked = static_cast<GetFileContentRequest&>(*request);
  manager->ParseFile(asked.path == kPasswd.path ? kPasswd : kGroup,
                     {asked.pod_id, asked.container_id}, status, text);
}

bool CGuestOSUserNameManager::ParseFile(const NameFile& file, const GuestScope& scope, int status,
                                        std::string_view text) {
  if (IsEmpty(scope) || status != 0) {
    VRN_LOG(kError, "Get Kata: %s container: %s %s file %s nStatus: %d.",
            std::string(scope.pod_id).c_str(), std::string(scope.container_id).c_str(), file.title,
            IsEmpty(scope) ? "param error," : "error, return", status);
  }
  if (IsEmpty(scope)) return false;
  // A guest may answer with more than it was asked for.
  Names names = ParseNames(text.substr(0, kFileReadSize));
  std::string key = CacheKey(scope);

  vrn::CMutexLockUtil hold(cache_lock_);
  GuestNameEntry* entry = FindEntry(key);
  if (!entry) entry = AddEntry(std::move(key));
  (entry->*file.names).swap(names);
  return true;
}

CGuestOSUserNameManager::GuestNameEntry* CGuestOSUserNameManager::FindEntry(
    const std::string& key) {
  const auto found = name_cache_.find(key);
  if (found == name_cache_.end()) return nullptr;
  entries_.splice(entries_.end(), entries_, found->second);
  return &*found->second;
}

CGuestOSUserNameManager::GuestNameEntry* CGuestOSUserNameManager::AddEntry(std::string key) {
  if (entries_.size() == kCapacity) {
    name_cache_.erase(entries_.front().key);
    entries_.pop_front();
  }
  const auto entry = entries_.insert(entries_.end(), {.key = std::move(key)});
  name_cache_.emplace(entry->key, entry);
  return &*entry;
}
