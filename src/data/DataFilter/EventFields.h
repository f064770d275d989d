/*
 * Gives each event kind an enum of positions, a vector of texts indexed by it, and a table that
 * ties public names to positions. Code that fills an event writes through the enum; a message
 * writer walks the table and reads each text by its row; a rule holds a position found from the
 * kind and the name. The enum type keeps the kinds apart at compile time, but a NamedField or a
 * span of texts carries no kind, so its user must pair it with the right event. The three tables
 * meet in kFieldTables, indexed by EventKind.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The vocabulary of events. An event travels as a vector of texts, one for each field of its kind;
// rule files and outbound messages call the fields by the names in the tables below.

namespace kata {

// The values are array indices in PerKind, so they must run from 0 without gaps. PerKind
// initialisers list their values in this order, and a reordering here would silently hand them to
// other kinds.
enum class EventKind { kProc, kConn, kProcFile };
// Its length sizes PerKind, so a new kind must be added here too. Otherwise indexing with it, say
// with value 3 in an array of 3, would run past the end.
inline constexpr std::array kEventKinds = {EventKind::kProc, EventKind::kConn,
                                           EventKind::kProcFile};

// One value for each kind of event.
template <class T>
struct PerKind {
  constexpr T& operator[](EventKind kind) { return values[static_cast<size_t>(kind)]; }
  constexpr const T& operator[](EventKind kind) const { return values[static_cast<size_t>(kind)]; }

  // Filled by aggregate initialisation: a value too many fails to compile, but a missing one
  // becomes 0, a null pointer or an empty span without an error.
  T values[kEventKinds.size()];
};

// One row of a kind's table.
struct NamedField {
  // Takes an enumerator of any kind and keeps only its number, so that the rows of all three
  // tables share one type. Nothing ties a row to its kind afterwards.
  template <class Field>
  constexpr NamedField(std::string_view name, Field field)
      : name(name), position(static_cast<int32_t>(field)) {}

  // Refers to the text without owning it. The tables below pass string literals, which last as
  // long as the program.
  std::string_view name;
  int32_t position;
};

// A kind's fields in byte order of their names, which is their order in a message.
using FieldTable = std::span<const NamedField>;

// The texts of one event, all empty at first. Every position of the kind's table lies inside.
//
//   fields[ProcField::kParentPath] = OrNA(parent->exe_path);
//   for (const NamedField& field : kProcFieldTable) json.Member(field.name, fields[field]);
template <class Field>
class FieldVector {
 public:
  // There is no bounds check: an enumerator lies inside the array as long as kPodId is the highest
  // one. Another kind's enumerator does not compile, because the enums are scoped.
  std::string& operator[](Field field) { return texts_[static_cast<size_t>(field)]; }
  const std::string& operator[](Field field) const { return texts_[static_cast<size_t>(field)]; }
  // Compiles with a row of any table, so the row must come from this kind's own. The process row
  // "username" has position 26, where a ConnFields holds kContainerId; the process row
  // "parent_file_hash", at 73, would lie outside its 54 texts.
  const std::string& operator[](const NamedField& field) const { return texts_[field.position]; }

  // The texts come in order of position, not of name. The span points into this object and must
  // not be used after the object is gone.
  std::span<const std::string> texts() const { return texts_; }

 private:
  // The size comes from kPodId, which must therefore stay the highest enumerator of its enum: 74 +
  // 1 = 75 texts for a process, 54 for a connect and 38 for a file event. A field numbered above
  // it would be written outside the array.
  std::array<std::string, static_cast<size_t>(Field::kPodId) + 1> texts_;
};

// A process execution.
enum class ProcField {
  // Positions are independent of the order of names: "cmd_chain" is the first row of the table but
  // has position 6. Values 0 to 73 each have one row in kProcFieldTable. A new field needs a row
  // there, or nothing can reach it by name, and a number below kPodId, which has to move up to
  // make room.
  kFilePath = 0,
  kFileName = 1,
  kFileHash = 2,
  kPid = 3,
  kTime = 4,
  kCmdline = 5,
  kCmdChain = 6,
  kSid = 7,
  kCwd = 8,
  kDataComplete = 9,
  kCmdChainLimit = 10,
  kRecvTime = 11,
  kEventTime = 12,
  kReportTime = 13,
  kDeltaT1 = 14,
  kDeltaT2 = 15,
  kRealStartTime = 16,
  kComm = 17,
  kOuid = 18,
  kOgid = 19,
  kOuidName = 20,
  kOgidName = 21,
  kUid = 22,
  kEuid = 23,
  kGroupId = 24,
  kEgroupId = 25,
  kUserName = 26,
  kGroupName = 27,
  kEuserName = 28,
  kEgroupName = 29,
  kTty = 30,
  kPerm = 31,
  kDockerFilePath = 32,
  // The two are separate texts, named "containerid" and "container_id". Setting one does not set
  // the other, so both must be written.
  kContainerIdAlias = 33,  // the same text as kContainerId
  kContainerId = 34,
  kContainerName = 35,
  kContainerImageId = 36,
  kContainerImageName = 37,
  kContainerType = 38,
  kContainerInstanceId = 39,
  kContainerMip = 40,
  kContainerHostname = 41,
  kContainerPid = 42,
  kContainerSid = 43,
  kK8sPodName = 44,
  kK8sNamespace = 45,
  kK8sNodeId = 46,
  kK8sNodeName = 47,
  kK8sClusterId = 48,
  kCmdIndex = 49,
  kRawTs = 50,
  kRawCpu = 51,
  kParamLimit = 52,
  kIsFilePathRight = 53,
  kIsParentRight = 54,
  kPidNsId = 55,
  kMntNsId = 56,
  kUserNsId = 57,
  kContainerProcPathType = 58,
  kIntegrityLevel = 59,
  kCurrentProcessId = 60,
  kOriginName = 61,
  kStartTime = 62,
  kPpid = 63,
  // Its name is "pfilepath", while "pfilename" is kParentName. In the other two kinds "pfilename"
  // is the name of kParentPath.
  kParentPath = 64,
  kParentName = 65,
  kParentCmdline = 66,
  kParentComm = 67,
  kParentRealStartTime = 68,
  kParentStartTime = 69,
  kSrvCmd = 70,
  kSrvComm = 71,
  kSrvPid = 72,
  kParentFileHash = 73,
  kPodId = 74,  // has no name: neither rules nor messages reach it
};
using ProcFields = FieldVector<ProcField>;

// Rows are compared by byte, and '_' (0x5F) comes before the lower-case letters: "container_type"
// stands before "containerhostname", and "cmd_index" before "cmdline". Several names differ from
// those of the other kinds only by an underscore, such as "containername" and "container_name", so
// a name valid for one kind may be unknown to another.
inline constexpr NamedField kProcFieldTable[] = {
    {"cmd_chain", ProcField::kCmdChain},
    {"cmd_chain_limit", ProcField::kCmdChainLimit},
    {"cmd_index", ProcField::kCmdIndex},
    {"cmdline", ProcField::kCmdline},
    {"comm", ProcField::kComm},
    {"container_id", ProcField::kContainerId},
    {"container_instanceid", ProcField::kContainerInstanceId},
    {"container_procpath_type", ProcField::kContainerProcPathType},
    {"container_type", ProcField::kContainerType},
    {"containerhostname", ProcField::kContainerHostname},
    {"containerid", ProcField::kContainerIdAlias},
    {"containerimageid", ProcField::kContainerImageId},
    {"containerimagename", ProcField::kContainerImageName},
    {"containermip", ProcField::kContainerMip},
    {"containername", ProcField::kContainerName},
    {"containerpid", ProcField::kContainerPid},
    {"containersid", ProcField::kContainerSid},
    {"current_process_id", ProcField::kCurrentProcessId},
    {"cwd", ProcField::kCwd},
    {"data_complete", ProcField::kDataComplete},
    {"delta_t1", ProcField::kDeltaT1},
    {"delta_t2", ProcField::kDeltaT2},
    {"dockerfilepath", ProcField::kDockerFilePath},
    {"egroupid", ProcField::kEgroupId},
    {"egroupname", ProcField::kEgroupName},
    {"euid", ProcField::kEuid},
    {"eusername", ProcField::kEuserName},
    {"event_time", ProcField::kEventTime},
    {"file_hash", ProcField::kFileHash},
    {"filename", ProcField::kFileName},
    {"filepath", ProcField::kFilePath},
    {"groupid", ProcField::kGroupId},
    {"groupname", ProcField::kGroupName},
    {"integrity_level", ProcField::kIntegrityLevel},
    {"is_filepath_right", ProcField::kIsFilePathRight},
    {"is_parent_right", ProcField::kIsParentRight},
    {"k8sclusterid", ProcField::kK8sClusterId},
    {"k8snamespace", ProcField::kK8sNamespace},
    {"k8snodeid", ProcField::kK8sNodeId},
    {"k8snodename", ProcField::kK8sNodeName},
    {"k8spodname", ProcField::kK8sPodName},
    {"mnt_ns_id", ProcField::kMntNsId},
    {"ogid", ProcField::kOgid},
    {"ogidname", ProcField::kOgidName},
    {"origin_name", ProcField::kOriginName},
    {"ouid", ProcField::kOuid},
    {"ouidname", ProcField::kOuidName},
    {"param_limit", ProcField::kParamLimit},
    {"parent_file_hash", ProcField::kParentFileHash},
    {"parent_real_start_time", ProcField::kParentRealStartTime},
    {"pcmdline", ProcField::kParentCmdline},
    {"pcomm", ProcField::kParentComm},
    {"perm", ProcField::kPerm},
    {"pfilename", ProcField::kParentName},
    {"pfilepath", ProcField::kParentPath},
    {"pid", ProcField::kPid},
    {"pid_ns_id", ProcField::kPidNsId},
    {"ppid", ProcField::kPpid},
    {"pstime", ProcField::kParentStartTime},
    {"raw_cpu", ProcField::kRawCpu},
    {"raw_ts", ProcField::kRawTs},
    {"real_start_time", ProcField::kRealStartTime},
    {"recv_time", ProcField::kRecvTime},
    {"report_time", ProcField::kReportTime},
    {"sid", ProcField::kSid},
    {"srv_cmd", ProcField::kSrvCmd},
    {"srv_comm", ProcField::kSrvComm},
    {"srv_pid", ProcField::kSrvPid},
    {"stime", ProcField::kStartTime},
    {"time", ProcField::kTime},
    {"tty", ProcField::kTty},
    {"uid", ProcField::kUid},
    {"user_ns_id", ProcField::kUserNsId},
    {"username", ProcField::kUserName},
};

// A TCP connect.
enum class ConnField {
  // Numbered apart from ProcField: kCmdChain is 0 here and 6 there, so a position looked up for
  // one kind means nothing for the other. Values 0 to 52 each have one row in kConnFieldTable.
  kCmdChain = 0,
  kRealStartTime = 1,
  kSrcIp = 2,
  kSrcPort = 3,
  kDstIp = 4,
  kDstPort = 5,
  kStatus = 6,
  kProcPath = 7,
  kProcName = 8,
  kProto = 9,
  kProcCmdline = 10,
  kDir = 11,
  kTime = 12,
  kPid = 13,
  kSid = 14,
  kDataComplete = 15,
  kRecvTime = 16,
  kEventTime = 17,
  kReportTime = 18,
  kDeltaT1 = 19,
  kDeltaT2 = 20,
  kUid = 21,
  kUserName = 22,
  kCwd = 23,
  kTty = 24,
  kDockerProcPath = 25,
  kContainerId = 26,
  kContainerName = 27,
  kContainerImageId = 28,
  kContainerImageName = 29,
  kContainerMip = 30,
  kContainerHostname = 31,
  kContainerPid = 32,
  kContainerSid = 33,
  kContainerType = 34,
  kContainerInstanceId = 35,
  kK8sClusterId = 36,
  kK8sNamespace = 37,
  kK8sNodeId = 38,
  kK8sNodeName = 39,
  kK8sPodName = 40,
  kRawTs = 41,
  kRawCpu = 42,
  kProcStartTime = 43,
  kPpid = 44,
  // Rules and messages call this "pfilename"; unlike a process event, this kind has no separate
  // field for the parent's name.
  kParentPath = 45,
  kParentRealStartTime = 46,
  kParentStartTime = 47,
  kSrvCmd = 48,
  kSrvComm = 49,
  kSrvPid = 50,
  kFileHash = 51,
  kParentFileHash = 52,
  kPodId = 53,  // has no name: neither rules nor messages reach it
};
using ConnFields = FieldVector<ConnField>;

// The process's own fields carry a prefix here: "proc_cmdline" and "proc_stime" stand where the
// process table has "cmdline" and "stime".
inline constexpr NamedField kConnFieldTable[] = {
    {"cmd_chain", ConnField::kCmdChain},
    {"container_hostname", ConnField::kContainerHostname},
    {"container_id", ConnField::kContainerId},
    {"container_image_id", ConnField::kContainerImageId},
    {"container_image_name", ConnField::kContainerImageName},
    {"container_instanceid", ConnField::kContainerInstanceId},
    {"container_mip", ConnField::kContainerMip},
    {"container_name", ConnField::kContainerName},
    {"container_pid", ConnField::kContainerPid},
    {"container_sid", ConnField::kContainerSid},
    {"container_type", ConnField::kContainerType},
    {"cwd", ConnField::kCwd},
    {"data_complete", ConnField::kDataComplete},
    {"delta_t1", ConnField::kDeltaT1},
    {"delta_t2", ConnField::kDeltaT2},
    {"dir", ConnField::kDir},
    {"docker_proc_path", ConnField::kDockerProcPath},
    {"dst_ip", ConnField::kDstIp},
    {"dst_port", ConnField::kDstPort},
    {"event_time", ConnField::kEventTime},
    {"file_hash", ConnField::kFileHash},
    {"k8s_cluster_id", ConnField::kK8sClusterId},
    {"k8s_namespace", ConnField::kK8sNamespace},
    {"k8s_node_id", ConnField::kK8sNodeId},
    {"k8s_node_name", ConnField::kK8sNodeName},
    {"k8s_pod_name", ConnField::kK8sPodName},
    {"parent_file_hash", ConnField::kParentFileHash},
    {"parent_real_start_time", ConnField::kParentRealStartTime},
    {"pfilename", ConnField::kParentPath},
    {"pid", ConnField::kPid},
    {"ppid", ConnField::kPpid},
    {"proc_cmdline", ConnField::kProcCmdline},
    {"proc_name", ConnField::kProcName},
    {"proc_path", ConnField::kProcPath},
    {"proc_stime", ConnField::kProcStartTime},
    {"proto", ConnField::kProto},
    {"pstime", ConnField::kParentStartTime},
    {"raw_cpu", ConnField::kRawCpu},
    {"raw_ts", ConnField::kRawTs},
    {"real_start_time", ConnField::kRealStartTime},
    {"recv_time", ConnField::kRecvTime},
    {"report_time", ConnField::kReportTime},
    {"sid", ConnField::kSid},
    {"src_ip", ConnField::kSrcIp},
    {"src_port", ConnField::kSrcPort},
    {"srv_cmd", ConnField::kSrvCmd},
    {"srv_comm", ConnField::kSrvComm},
    {"srv_pid", ConnField::kSrvPid},
    {"status", ConnField::kStatus},
    {"time", ConnField::kTime},
    {"tty", ConnField::kTty},
    {"uid", ConnField::kUid},
    {"username", ConnField::kUserName},
};

// A file event.
enum class ProcFileField {
  // The name is "file_path" here but "filepath" in a process event, so a rule carried over from
  // one kind to the other needs the other spelling.
  kFilePath = 0,
  kOldFilePath = 1,
  kTime = 2,
  kEventTime = 3,
  kPid = 4,
  kUserName = 5,
  kSid = 6,
  kSrvCmd = 7,
  kSrvComm = 8,
  kSrvPid = 9,
  kProcPath = 10,
  kCmdline = 11,
  kProcStartTime = 12,
  kParentPath = 13,
  kParentStartTime = 14,
  kPpid = 15,
  kCmdChain = 16,
  kFlag = 17,
  kEvent = 18,
  kContainerId = 19,
  kContainerName = 20,
  kContainerImageId = 21,
  kContainerImageName = 22,
  kContainerInnerPath = 23,
  kContainerMip = 24,
  kContainerHostname = 25,
  kContainerType = 26,
  kContainerInstanceId = 27,
  kK8sPodName = 28,
  kK8sClusterId = 29,
  kK8sNamespace = 30,
  kK8sNodeId = 31,
  kK8sNodeName = 32,
  kHostBindPath = 33,
  // Values 34 to 36 belong to no field, yet the vector, sized by this enumerator, has texts there,
  // which stay empty. A field added in that gap leaves the size at 38.
  kPodId = 37,  // has no name: neither rules nor messages reach it
};
using ProcFileFields = FieldVector<ProcFileField>;

// The spellings are mixed: "cmdline" as for a process, but "proc_path" and "proc_stime" as for a
// connect. A name that begins another comes first, as "event" does before "event_time".
inline constexpr NamedField kProcFileFieldTable[] = {
    {"cmd_chain", ProcFileField::kCmdChain},
    {"cmdline", ProcFileField::kCmdline},
    {"container_hostname", ProcFileField::kContainerHostname},
    {"container_id", ProcFileField::kContainerId},
    {"container_image_id", ProcFileField::kContainerImageId},
    {"container_image_name", ProcFileField::kContainerImageName},
    {"container_inner_path", ProcFileField::kContainerInnerPath},
    {"container_instanceid", ProcFileField::kContainerInstanceId},
    {"container_mip", ProcFileField::kContainerMip},
    {"container_name", ProcFileField::kContainerName},
    {"container_type", ProcFileField::kContainerType},
    {"event", ProcFileField::kEvent},
    {"event_time", ProcFileField::kEventTime},
    {"file_path", ProcFileField::kFilePath},
    {"flag", ProcFileField::kFlag},
    {"host_bind_path", ProcFileField::kHostBindPath},
    {"k8s_cluster_id", ProcFileField::kK8sClusterId},
    {"k8s_namespace", ProcFileField::kK8sNamespace},
    {"k8s_node_id", ProcFileField::kK8sNodeId},
    {"k8s_node_name", ProcFileField::kK8sNodeName},
    {"k8s_pod_name", ProcFileField::kK8sPodName},
    {"old_file_path", ProcFileField::kOldFilePath},
    {"pfilename", ProcFileField::kParentPath},
    {"pid", ProcFileField::kPid},
    {"ppid", ProcFileField::kPpid},
    {"proc_path", ProcFileField::kProcPath},
    {"proc_stime", ProcFileField::kProcStartTime},
    {"pstime", ProcFileField::kParentStartTime},
    {"sid", ProcFileField::kSid},
    {"srv_cmd", ProcFileField::kSrvCmd},
    {"srv_comm", ProcFileField::kSrvComm},
    {"srv_pid", ProcFileField::kSrvPid},
    {"time", ProcFileField::kTime},
    {"username", ProcFileField::kUserName},
};

// The order must be that of EventKind. The tables convert to the same span type whatever their
// length, so swapped entries would compile and give one kind the names and positions of another.
// The spans refer to the arrays above and copy nothing.
inline constexpr PerKind<FieldTable> kFieldTables = {
    {kProcFieldTable, kConnFieldTable, kProcFileFieldTable}};

}  // namespace kata
