#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/api/Locks.h"
#include "src/common/GuestRequest.h"
#include "src/common/MonitorRegistration.h"
#include "src/common/Singleton.h"

// Whose user and group ids are meant: a container's or, without one, the pod's own.
struct GuestScope {
  std::string_view pod_id;
  std::string_view container_id;
};

// The names in the /etc/passwd and /etc/group of the scopes that were last asked about. Nothing
// here waits for a guest: a file is requested, and its names are there some time later.
// Process-wide; any thread.
class CGuestOSUserNameManager final : public CSingleton<CGuestOSUserNameManager>,
                                      public IMonitorInfo {
 public:
  // False with empty names until one of the scope's two files has been parsed, well or not. From
  // then on an unknown id is "N/A".
  bool GetUserAndGroupName(const GuestScope& scope, int32_t uid, std::string* user, int32_t gid,
                           std::string* group);
  bool GetUserName(const GuestScope& scope, int32_t uid, std::string* user);
  bool GetGroupName(const GuestScope& scope, int32_t gid, std::string* group);

  // A file that was requested lately is not requested again, whatever came of it. False without an
  // object id.
  bool RequestPasswdFile(const std::string& obj_id, const GuestScope& scope);
  bool RequestGroupFile(const std::string& obj_id, const GuestScope& scope);

  // Takes the guest's answer; a status other than 0 is logged. False for a scope without any id.
  bool ParsePasswdFile(const GuestScope& scope, int status, std::string_view text);
  bool ParseGroupFile(const GuestScope& scope, int status, std::string_view text);

  std::string GetMonitorInfo() override;

 private:
  using Names = std::map<int32_t, std::string>;

  struct GuestNameEntry {
    std::string key;
    Names user_names;
    Names group_names;
  };
  using Entries = std::list<GuestNameEntry>;

  // What tells the two files apart.
  struct NameFile {
    const char* title;
    const char* path;
    const char* request_suffix;
    Names GuestNameEntry::*names;
  };
  static const NameFile kPasswd;
  static const NameFile kGroup;

  static void OnGetFileContentResult(int status, std::unique_ptr<RequestBase> request,
                                     std::unique_ptr<ResponseBase> response);
  static void OnFileContentTask(int status, std::unique_ptr<RequestBase> request,
                                std::unique_ptr<ResponseBase> response);

  bool RequestFile(const NameFile& file, const std::string& obj_id, const GuestScope& scope);
  // False when it is in the log already.
  bool LogRequest(std::string request_key);
  bool ParseFile(const NameFile& file, const GuestScope& scope, int status, std::string_view text);
  // Finding an entry counts as a use of it. Null when there is none.
  GuestNameEntry* FindEntry(const std::string& key) REQUIRES(cache_lock_);
  GuestNameEntry* AddEntry(std::string key) REQUIRES(cache_lock_);

  vrn::CMutexUtil cache_lock_;
  Entries entries_ GUARDED_BY(cache_lock_);  // least recently used first
  std::unordered_map<std::string_view, Entries::iterator> name_cache_ GUARDED_BY(cache_lock_);
  std::deque<std::string> request_log_ GUARDED_BY(cache_lock_);  // newest first

  MonitorRegistration registration_{this};
};
