// How PodDataSender turns a connection into a "T_MSG_NETSTAT" item.

#include "src/data/ContainerInfoManager.h"
#include "src/data/EventItem.h"
#include "src/data/GuestOSUserNameManager.h"
#include "src/data/PodDataSender.h"

namespace {

using kata::ConnField;
using kata::ConnFields;

// The texts that come from the guest, which can make an item larger than a message.
constexpr std::array kLongTexts = {ConnField::kProcCmdline,    ConnField::kSrvCmd,
                                   ConnField::kCmdChain,       ConnField::kProcPath,
                                   ConnField::kProcName,       ConnField::kParentPath,
                                   ConnField::kDockerProcPath, ConnField::kCwd,
                                   ConnField::kSrvComm,        ConnField::kUserName};

// What is known of the connecting process and where it runs; all empty without a record.
struct Origin {
  std::string_view exe_path;
  std::string_view exe_name;
  std::string_view cmdline;
  std::string_view cmd_chain;
  std::string exe_node_path;
  ContainerFacts container;
};

// The result refers to `process`.
Origin OriginOf(const ProcSnapshot& process) {
  Origin origin{.exe_path = process.If(PART_EXE, process.exe_path),
                .exe_name = process.If(PART_EXE, process.exe_name),
                .cmdline = process.If(PART_CMDLINE, process.cmdline),
                .cmd_chain = process.cmd_chain_text};
  const std::string container_id(process.If(PART_BASIC, process.container.container_id));

  if (!process.If(ENRICHED, process.container.container_name).empty()) {
    origin.container = process.container;
    origin.exe_node_path =
        CContainerInfoManager::GetHostPath(process.container.container_id, origin.exe_path);
  } else if (const auto info =
                 CContainerInfoManager::GetInstance()->GetContainerInfo(container_id)) {
    origin.container = ContainerFacts(info->GetRecord());
    if (!origin.exe_path.empty()) {
      origin.exe_node_path =
          CContainerInfoManager::GetHostPath(origin.container.container_id, origin.exe_path);
    }
    return origin;
  }
  origin.container.container_id = container_id;
  return origin;
}

void FillConnection(const NetItem& item, ConnFields& fields) {
  fields[ConnField::kSrcIp] = OrNA(item.src_ip);
  fields[ConnField::kSrcPort] = OrNA(item.src_port);
  fields[ConnField::kDstIp] = OrNA(item.dst_ip);
  fields[ConnField::kDstPort] = OrNA(item.dst_port);
  fields[ConnField::kStatus] = OrNA(item.status);
  fields[ConnField::kProto] = item.proto.empty() ? "tcp" : item.proto;
  fields[ConnField::kDir] = OrNA(item.dir);
  fields[ConnField::kTime] = item.time_text;
  fields[ConnField::kPid] = std::to_string(item.pid);
  fields[ConnField::kRawTs] = std::to_string(item.raw_ts);
  fields[ConnField::kRawCpu] = std::to_string(item.raw_cpu);
  fields[ConnField::kPodId] = item.pod_id;
}

void FillOrigin(const NetItem& item, const Origin& origin, ConnFields& fields) {
  const bool complete = item.pid != 0 && !origin.cmdline.empty() && !origin.exe_path.empty();
  fields[ConnField::kCmdChain] = OrNA(origin.cmd_chain);
  fields[ConnField::kProcPath] = OrNA(origin.exe_path);
  fields[ConnField::kProcName] = OrNA(origin.exe_name);
  fields[ConnField::kProcCmdline] = OrNA(origin.cmdline);
  fields[ConnField::kDataComplete] = complete ? "1" : "0";
  fields[ConnField::kDockerProcPath] = OrNA(origin.exe_node_path);
  FillContainerFields(origin.container, fields);
  FillK8sFields(origin.container, fields);
}

// `process` may be null.
void FillSession(const ProcSnapshot* process, ConnFields& fields) {
  CProcExtInfo ext{.sid = -1, .uid = -1};
  std::string user;
  if (process && (process->part_flags & PART_BASIC) != 0 && process->ext_info) {
    ext = *process->ext_info;
    CGuestOSUserNameManager::GetInstance()->GetUserName(
        {process->pod_id, process->container.container_id}, ext.uid, &user);
  }
  fields[ConnField::kSid] = std::to_string(ext.sid);
  fields[ConnField::kUid] = std::to_string(ext.uid);
  fields[ConnField::kUserName] = OrNA(user);
  fields[ConnField::kCwd] = OrNA(ext.cwd);
  fields[ConnField::kTty] = OrNA(ext.tty);
}

// `process` may be null. Answers the length that the parent and the service process add.
size_t FillNetProcInfo(const ProcSnapshot* process, ConnFields& fields) {
  FillSession(process, fields);
  fields[ConnField::kProcStartTime] = QuickTimeOrNA(process ? process->start_time : 0);
  fields[ConnField::kContainerSid] = std::to_string(process ? process->container_sid : 0);
  if (!process) {
    fields[ConnField::kContainerPid] = kNotAvailable;
    FillParentFields(std::nullopt, fields);
    return 0;
  }
  fields[ConnField::kContainerPid] = std::to_string(static_cast<uint32_t>(process->container_pid));
  FillParentFields(process->parent, fields);
  FillServiceFields(process->service, fields);
  return (process->parent ? process->parent->exe_path.size() : 0) +
         (process->service ? process->service->cmdline.size() : 0);
}

}  // namespace

void PodDataSender::BuildNetMessages() {
  size_t spent = 0;
  for (size_t taken = 0; taken < kBuildBatch && spent <= kBuildBudget; ++taken) {
    std::optional<NetItem> item = TakeNetItem();
    if (!item) break;
    FindMissingProcess(&*item);
    spent += BuildNetMessage(*item);
  }
  last_net_build_ = NowSeconds();
}

size_t PodDataSender::BuildNetMessage(const NetItem& item) {
  std::optional<ProcSnapshot> process;
  Origin origin;
  if (item.proc) {
    EnsureCmdChain(item.proc);
    process = ProcSnapshot::Of(item.proc);
    origin = OriginOf(*process);
    if (!process->exe_path.empty()) ++net_counters_.with_executable;
  }

  ConnFields fields;
  FillConnection(item, fields);
  FillOrigin(item, origin, fields);
  const size_t relatives_length = FillNetProcInfo(process ? &*process : nullptr, fields);
  const ContainerFacts& container = origin.container;
  const size_t length =
      relatives_length + container.K8sLength() +
      TotalLength(origin.exe_path, origin.cmdline, origin.exe_name, origin.exe_node_path,
                  container.container_id, container.container_name, container.image_id,
                  container.image_name);

  FilterVerdict verdict(kNotAvailable, "kata net: ");
  verdict.Ask(&kata::CProcFilter::FilterConnect, fields,
              length + TotalLength(container.requested_ip, container.hostname));
  if (verdict.IsDropped()) return relatives_length;

  std::string ccp = verdict.CcpText();
  const auto write = [&](JsonWriter& json) {
    json.StartObject();
    WriteFields(kata::kConnFieldTable, fields, json);
    verdict.WriteLogMatch(json);
    json.Member("CCP", ccp);
    verdict.WriteMark(json);
    json.EndObject();
  };
  PushMessageItem(MessageKind::kNetstat, process ? process->obj_id : item.obj_id,
                  FitItem(MaxItemSize(), LongTexts(kLongTexts, fields, &ccp), write));
  return length + origin.cmd_chain.size();
}
