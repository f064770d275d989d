// How PodDataSender turns a finished process record into a "T_MSG_PROC" item.

#include <sys/stat.h>

#include "host/api/Log.h"
#include "src/common/PodRouter.h"
#include "src/data/EventItem.h"
#include "src/data/GuestOSUserNameManager.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcInfoMan.h"

namespace {

using kata::ProcField;
using kata::ProcFields;

// A user and a group, as numbers and as names.
struct Identity {
  int32_t CProcExtInfo::*uid;
  int32_t CProcExtInfo::*gid;
  ProcField uid_field, gid_field, user_name_field, group_name_field;
};
constexpr Identity kIdentities[] = {
    {&CProcExtInfo::uid, &CProcExtInfo::gid, ProcField::kUid, ProcField::kGroupId,
     ProcField::kUserName, ProcField::kGroupName},
    {&CProcExtInfo::euid, &CProcExtInfo::egid, ProcField::kEuid, ProcField::kEgroupId,
     ProcField::kEuserName, ProcField::kEgroupName},
    {&CProcExtInfo::ouid, &CProcExtInfo::ogid, ProcField::kOuid, ProcField::kOgid,
     ProcField::kOuidName, ProcField::kOgidName},
};

// The texts that come from the guest, which can make an item larger than a message.
constexpr std::array kLongTexts = {
    ProcField::kCmdline,        ProcField::kParentCmdline, ProcField::kSrvCmd,
    ProcField::kCmdChain,       ProcField::kCmdIndex,      ProcField::kFilePath,
    ProcField::kFileName,       ProcField::kParentPath,    ProcField::kParentName,
    ProcField::kDockerFilePath, ProcField::kCwd,           ProcField::kComm,
    ProcField::kParentComm,     ProcField::kSrvComm,       ProcField::kUserName,
    ProcField::kGroupName,      ProcField::kEuserName,     ProcField::kEgroupName,
    ProcField::kOuidName,       ProcField::kOgidName};

// As ls shows them, after an "s" for a set-user-id file.
std::string PermissionText(uint32_t mode) {
  std::string text = (mode & S_ISUID) != 0 ? "s" : "";
  uint32_t bit = S_IRUSR;
  for (const char letter : std::string_view("rwxrwxrwx")) {
    text += (mode & bit) != 0 ? letter : '-';
    bit >>= 1;
  }
  return text;
}

// A guest's times can be anything, so this wraps instead of overflowing.
std::string SecondsBetween(uint64_t from, uint64_t to) {
  return std::to_string(static_cast<int64_t>(to - from));
}

// A service process that no sample told of may still be found in the guest.
void CompleteServiceProcess(const ProcRef& record, const std::string& obj_id) {
  const ProcRef service = PodProcInfoMan::GetServiceProc(record);
  if (!service) return;
  bool incomplete = false;
  {
    ProcTableLock hold;
    incomplete = service->cmdline.empty() || service->comm.empty();
  }
  if (incomplete) PodProcInfoMan::FillCmdlineAndComm(service, GetPodDataContext(obj_id).get());
  PodProcInfoMan::UpdateChainEntry(record, service);
}

// The parent and the service process. Answers the length that they add to the event.
size_t FillProcBasicInfo(const ProcSnapshot& process, ProcFields& fields) {
  const std::optional<ProcSummary>& parent = process.parent;
  FillParentFields(parent, fields);
  if (!parent) fields[ProcField::kPpid] = std::to_string(process.ppid);
  fields[ProcField::kParentName] = parent ? OrNA(parent->exe_name) : kNotAvailable;
  fields[ProcField::kParentCmdline] = parent ? OrNA(parent->cmdline) : kNotAvailable;
  fields[ProcField::kParentComm] = parent ? OrNA(parent->comm) : kNotAvailable;
  FillServiceFields(process.service, fields);

  return (parent ? TotalLength(parent->exe_path, parent->exe_name, parent->cmdline) : 0) +
         (process.service ? process.service->cmdline.size() : 0);
}

void FillExtInfo(const ProcSnapshot& process, const CProcExtInfo& ext, ProcFields& fields) {
  fields[ProcField::kTime] = DateTimeOrNA(ext.ext_time != 0 ? ext.ext_time : process.event_time);
  fields[ProcField::kSid] = std::to_string(ext.sid);
  fields[ProcField::kCwd] = OrNA(ext.cwd);
  fields[ProcField::kTty] = OrNA(ext.tty);
  fields[ProcField::kPerm] = PermissionText(ext.mode);

  for (const Identity& identity : kIdentities) {
    std::string user;
    std::string group;
    CGuestOSUserNameManager::GetInstance()->GetUserAndGroupName(
        {process.pod_id, process.container.container_id}, ext.*identity.uid, &user,
        ext.*identity.gid, &group);
    fields[identity.uid_field] = std::to_string(ext.*identity.uid);
    fields[identity.gid_field] = std::to_string(ext.*identity.gid);
    fields[identity.user_name_field] = OrNA(user);
    fields[identity.group_name_field] = OrNA(group);
  }
}

void FillMissingExtInfo(const ProcSnapshot& process, ProcFields& fields) {
  VRN_LOG(kWarn, "Kata data sender fillprocinfo, ExtInfo == NULL, pid: %d, kataId: %s", process.pid,
          process.pod_id.c_str());
  for (const ProcField field :
       {ProcField::kTime, ProcField::kSid, ProcField::kCwd, ProcField::kTty, ProcField::kPerm}) {
    fields[field] = kNotAvailable;
  }
  for (const Identity& identity : kIdentities) {
    for (const ProcField field : {identity.uid_field, identity.gid_field, identity.user_name_field,
                                  identity.group_name_field}) {
      fields[field] = kNotAvailable;
    }
  }
}

void FillTimes(const ProcSnapshot& process, ProcFields& fields) {
  const int64_t now = NowSeconds();
  fields[ProcField::kStartTime] = QuickTimeOrNA(process.start_time);
  fields[ProcField::kEventTime] = QuickTimeOrNA(process.event_time);
  fields[ProcField::kRecvTime] = QuickTimeOrNA(process.receive_time);
  fields[ProcField::kReportTime] = FormatQuickTime(now);
  fields[ProcField::kDeltaT1] = SecondsBetween(process.event_time, process.receive_time);
  fields[ProcField::kDeltaT2] = SecondsBetween(process.receive_time, now);
  fields[ProcField::kRawTs] = std::to_string(static_cast<int64_t>(process.raw_ts));
  fields[ProcField::kRawCpu] = std::to_string(static_cast<int64_t>(process.raw_cpu));
}

// The process itself. Answers the length that it adds to the event.
size_t FillProcInfo(const ProcSnapshot& process, ProcFields& fields) {
  const bool complete = process.pid != 0 && !process.cmdline.empty() && !process.exe_name.empty();
  fields[ProcField::kPid] = std::to_string(process.pid);
  fields[ProcField::kFilePath] = OrNA(process.exe_path);
  fields[ProcField::kFileName] = OrNA(process.exe_name);
  fields[ProcField::kComm] = OrNA(process.comm);
  fields[ProcField::kCmdline] = OrNA(process.cmdline);
  fields[ProcField::kCmdIndex] = OrNA(process.arg_index);
  fields[ProcField::kCmdChain] = OrNA(process.cmd_chain_text);
  fields[ProcField::kDataComplete] = complete ? "1" : "0";
  fields[ProcField::kParamLimit] = process.param_limit ? "true" : "false";
  FillTimes(process, fields);
  if (process.ext_info) {
    FillExtInfo(process, *process.ext_info, fields);
  } else {
    FillMissingExtInfo(process, fields);
  }

  const ContainerFacts& container = process.container;
  FillContainerFields(container, fields);
  FillK8sFields(container, fields);
  fields[ProcField::kContainerIdAlias] = fields[ProcField::kContainerId];
  fields[ProcField::kDockerFilePath] = OrNA(process.exe_node_path);
  fields[ProcField::kContainerPid] = std::to_string(process.container_pid);
  fields[ProcField::kContainerSid] = std::to_string(process.container_sid);

  return TotalLength(process.exe_path, process.exe_name, process.cmdline, process.cmd_chain_text,
                     process.exe_node_path, container.container_id, container.image_id,
                     container.image_name, container.requested_ip, container.hostname) +
         container.K8sLength();
}

}  // namespace

void PodDataSender::BuildProcMessages() {
  size_t spent = 0;
  for (size_t taken = 0; taken < kBuildBatch && spent <= kBuildBudget; ++taken) {
    const ProcRef record = TakeProcItem();
    if (!record) break;
    spent += BuildProcMessage(record);
  }
  last_proc_build_ = NowSeconds();
}

size_t PodDataSender::BuildProcMessage(const ProcRef& record) {
  const std::string obj_id = record.Get(&CProcInfo::obj_id);
  if (obj_id.empty()) {
    VRN_LOG(kError, "PodDataSender proc uuid is empty! sid:%s", record.pod_id().c_str());
    return 0;
  }
  EnsureCmdChain(record);
  CompleteServiceProcess(record, obj_id);

  const ProcSnapshot process = ProcSnapshot::Of(record);
  if (!process.exe_path.empty()) ++proc_counters_.with_executable;
  ProcFields fields;
  const size_t length = FillProcBasicInfo(process, fields) + FillProcInfo(process, fields);
  fields[ProcField::kPodId] = process.pod_id;

  FilterVerdict verdict("", "kata proc: ");
  verdict.Ask(&kata::CProcFilter::FilterProc, fields, length);
  if (verdict.IsDropped()) return 0;

  const uint64_t seq = ++proc_seq_;
  std::string ccp = verdict.CcpText();
  const auto write = [&](JsonWriter& json) {
    json.StartObject().Member("CCP", ccp);
    verdict.WriteLogMatch(json);
    WriteFields(kata::kProcFieldTable, fields, json);
    verdict.WriteMark(json);
    json.Member("seq", seq).EndObject();
  };
  PushMessageItem(MessageKind::kProc, obj_id,
                  FitItem(MaxItemSize(), LongTexts(kLongTexts, fields, &ccp), write));
  return verdict.IsBlanked() ? length - process.cmd_chain_text.size() : length;
}

void PodDataSender::EnsureCmdChain(const ProcRef& record) const {
  if (!proc_chain_ || !record.Get(&CProcInfo::cmd_chain_text).empty()) return;
  PodProcInfoMan::GetInstance()->ComputeProcChain(record);
  PodProcInfoMan::ComputeCmdChainString(record);
}
