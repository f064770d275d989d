/*
 * Turns one file-open event into a JSON item and hands it to the sender. FormatAndSend copies the
 * opening process, resolves the path, fills the field vector and asks the filter, whose verdict
 * can drop the event or blank its command chain. What remains is written by a callback that
 * FitItem may run twice, the second time with shortened texts. The estimated length is worked out
 * before the filter is asked and is the result in either case.
 */
#include "src/data/FileEventMessage.h"

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/data/ContainerInfoManager.h"
#include "src/data/EventItem.h"
#include "src/data/PodDataSender.h"

namespace {

using kata::ProcFileField;
using kata::ProcFileFields;

// The directory descriptor of an open that is relative to the working directory.
constexpr int32_t kCurrentDirectory = -100;
constexpr std::string_view kNoFlag = "-2";
// What the estimate allows for the short members.
constexpr size_t kBaseLength = 128;

// The texts that come from the guest, which can make an item larger than a message.
constexpr std::array kLongTexts = {ProcFileField::kCmdline,
                                   ProcFileField::kSrvCmd,
                                   ProcFileField::kCmdChain,
                                   ProcFileField::kProcPath,
                                   ProcFileField::kParentPath,
                                   ProcFileField::kFilePath,
                                   ProcFileField::kContainerInnerPath,
                                   ProcFileField::kSrvComm};

// What is known of the opening process; all empty without a record.
struct Opener {
  std::string_view exe_path;
  std::string_view cmdline;
  std::string_view cmd_chain;
  std::string_view cwd;
  std::string container_id;
};

// The result refers to `process`.
Opener OpenerOf(const ProcSnapshot& process) {
  // A part that the process lacks becomes empty text, which later turns into "N/A", an unresolved
  // path or an event outside any container. The command chain has no flag of its own and follows
  // that of the command line.
  return {.exe_path = process.If(PART_EXE, process.exe_path),
          .cmdline = process.If(PART_CMDLINE, process.cmdline),
          .cmd_chain = process.If(PART_CMDLINE, process.cmd_chain_text),
          .cwd = process.ext_info ? process.If(PART_CWD, process.ext_info->cwd) : "",
          .container_id = std::string(process.If(PART_BASIC, process.container.container_id))};
}

std::string ResolvePath(const ProcFileEventData& event, std::string_view cwd) {
  // The working directory helps just with a path that is relative to it. With cwd "/srv", "a.txt"
  // becomes "/srv/a.txt", and "../a.txt" becomes "/srv/../a.txt", since nothing is normalised. A
  // path relative to another descriptor stays as it came.
  if (event.dfd != kCurrentDirectory || event.path.starts_with('/') || cwd.empty()) {
    return event.path;
  }
  return std::string(cwd).append("/").append(event.path);
}

void FillOpen(const ProcFileEventData& event, ProcFileFields& fields) {
  // The sequence is padded to four digits: second 1700000000 with sequence 7 gives
  // "1700000000.0007".
  fields[ProcFileField::kTime] =
      vrn::CStringUtil::strprintf("%u.%04u", event.second, event.second_seq);
  fields[ProcFileField::kEventTime] = FormatDateTime(event.second);
  fields[ProcFileField::kPid] = std::to_string(event.pid);
  fields[ProcFileField::kFlag] =
      event.flag == 0 ? std::string(kNoFlag) : std::to_string(event.flag);
  fields[ProcFileField::kEvent] = R"(["open"])";
  fields[ProcFileField::kPodId] = event.pod_id;
}

void FillProcess(const std::optional<ProcSnapshot>& process, const Opener& opener,
                 ProcFileFields& fields) {
  fields[ProcFileField::kProcPath] = OrNA(opener.exe_path);
  fields[ProcFileField::kCmdline] = OrNA(opener.cmdline);
  fields[ProcFileField::kCmdChain] = OrNA(opener.cmd_chain);
  fields[ProcFileField::kProcStartTime] = QuickTimeOrNA(process ? process->start_time : 0);
  // Without a record, the service fields and the session id are not set here.
  if (!process) return FillParentFields(std::nullopt, fields);

  FillParentFields(process->parent, fields);
  // The process knows its parent's pid even when the parent has no record. This replaces the "N/A"
  // that FillParentFields has just written, so it must come after that call.
  if (!process->parent) fields[ProcFileField::kPpid] = std::to_string(process->ppid);
  FillServiceFields(process->service, fields);
  fields[ProcFileField::kSid] =
      OrNA(process->ext_info ? std::to_string(process->ext_info->sid) : "");
}

// The file's path and its container. Answers the length that the container adds.
size_t FillLocation(const ProcFileEventData& event, const std::string& container_id,
                    const std::string& path, ProcFileFields& fields) {
  // The answer is 0 because the caller counts `path` itself.
  if (container_id.empty()) {
    fields[ProcFileField::kFilePath] = path;
    return 0;
  }
  const auto info = CContainerInfoManager::GetInstance()->GetContainerInfo(container_id);
  // Without the container's record, the path is reported as the event gave it, not joined to the
  // working directory, and the container's id is still named.
  if (!info) {
    VRN_LOG(kDebug, "failed get docker info of pid %u", event.pid);
    fields[ProcFileField::kFilePath] = event.path;
    fields[ProcFileField::kContainerId] = container_id;
    return 0;
  }

  const ContainerFacts container(info->GetRecord());
  // The host path is derived from the resolved path, while the inner path keeps the event's own
  // text.
  fields[ProcFileField::kFilePath] = CContainerInfoManager::GetHostPath(container_id, path);
  fields[ProcFileField::kContainerInnerPath] = OrNA(event.path);
  FillContainerFields(container, fields);
  if (info->GetRecord().has_k8s_info) FillK8sFields(container, fields);
  return TotalLength(fields[ProcFileField::kFilePath], container.container_id,
                     container.container_name, container.image_id, container.image_name,
                     container.requested_ip, container.hostname) +
         container.K8sLength();
}

}  // namespace

size_t FormatAndSend(const ProcFileEventData& event) {
  std::optional<ProcSnapshot> process;
  Opener opener;
  // `opener` holds views into `process`, which must therefore stay in place and unchanged until
  // the fields are filled.
  if (event.proc) {
    process = ProcSnapshot::Of(event.proc);
    opener = OpenerOf(*process);
  }
  const std::string path = ResolvePath(event, opener.cwd);

  ProcFileFields fields;
  FillOpen(event, fields);
  FillProcess(process, opener, fields);
  const size_t length =
      kBaseLength + FillLocation(event, opener.container_id, path, fields) +
      TotalLength(path, opener.exe_path, opener.cmd_chain, opener.cmdline, event.pod_id);

  FilterVerdict verdict("", "");
  // Has to come after the fields are filled and before they are written, as it reads them and may
  // blank the command chain.
  verdict.Ask(&kata::CProcFilter::FilterProcFile, fields, length);
  if (verdict.IsDropped()) return length;

  // Needs a variable of its own: LongTexts points to it, and FitItem may shorten it. `write`
  // captures by reference so that its second run sees the shortened texts.
  std::string ccp = verdict.CcpText();
  const auto write = [&](JsonWriter& json) {
    json.StartObject();
    verdict.WriteLogMatch(json);
    json.Member("CCP", ccp);
    WriteFields(kata::kProcFileFieldTable, fields, json);
    verdict.WriteMark(json);
    json.EndObject();
  };
  PodDataSender* sender = PodDataSender::GetInstance();
  sender->PushMessageItem(
      MessageKind::kFileEvent, event.obj_id,
      FitItem(sender->MaxItemSize(), LongTexts(kLongTexts, fields, &ccp), write));
  // Still the estimate from before the filter, not the size of the item that was sent.
  return length;
}
