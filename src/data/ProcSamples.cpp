// DataConsumer's handlers of the process samples. They make their texts first and then take the
// table's lock once.

#include <algorithm>
#include <cinttypes>

#include "host/api/Log.h"
#include "host/api/ToolUtil.h"
#include "src/common/Format.h"
#include "src/data/DataConsumer.h"
#include "src/data/PodProcInfoMan.h"
#include "src/data/PodProcReader.h"
#include "src/data/ScriptPicker.h"

// What an exec sample tells about itself before its payload is stored. RecordToFill uses it to
// decide whether the sample completes the current exec, starts a new one or comes too late.
struct DataConsumer::ExecPart {
  // The flag alone does not count: the member must hold a value too, so a record flagged
  // PART_CMDLINE with an empty command line still takes one. The last case reads `ext_info`
  // unchecked, which is why RecordToFill turns a working directory away first when there is none.
  bool IsPresentIn(const ProcRecord& record) const {
    if (!record.Has(flag)) return false;
    switch (flag) {
      case PART_BASIC:
        return record.start_time != 0;
      case PART_CMDLINE:
        return !record.cmdline.empty();
      case PART_EXE:
        return !record.exe_path.empty();
      default:
        return !record.ext_info->cwd.empty();
    }
  }

  // For the basic part any other start time will do, even an earlier one, since the same pid with
  // another start is another process. Otherwise the sequence decides, and an equal one is not
  // newer.
  bool IsNewerThan(const ProcRecord& record) const {
    return (flag == PART_BASIC && start_time != record.start_time) ||
           IsNewerSequence(record.sample_seq, seq);
  }

  uint32_t flag;
  uint32_t pid;
  uint32_t seq;
  // Only the basic part has these.
  uint32_t ppid = 0;
  int64_t start_time = 0;
};

namespace {

PodProcInfoMan& Table() { return *PodProcInfoMan::GetInstance(); }

}  // namespace

// Gives the record that a sample may write to, or none when the sample is to be dropped. The
// caller must hold the table's lock from before this call until its last write. Say the record has
// sequence 7 and a command line but no path: a path with 7 fills the gap, a second command line
// with 7 is dropped, and one with 8 asks the table again with `force`.
ProcRef DataConsumer::RecordToFill(const ExecPart& part) {
  ProcCreation creation{.ppid = part.ppid, .need_fill = true, .spare = &spare_record_};
  ProcRef record = Table().FindOrCreateProcInfo(pod_.pod_id, part.pid, creation);
  if (part.flag == PART_CWD && !record->ext_info) return {};

  if (part.IsPresentIn(*record)) {
    if (!part.IsNewerThan(*record)) return {};
    creation.force = true;
    record = Table().FindOrCreateProcInfo(pod_.pod_id, part.pid, creation);
    // ProcessCwd writes through `ext_info` without a check, so the forced record must have one.
    if (part.flag == PART_CWD) PodProcInfoMan::SetExtInfo({}, record);
  }
  // A fork, a chain or another kind of event made the record, and now the process execs.
  if (!record->was_listed) Table().AddToNeedFill(record);

  // Only the basic part knows the parent; the others pass 0, and a parent already known stays.
  if (record->ppid == 0) record->ppid = part.ppid;
  // Later parts of the exec, and ProcessBinInfo, are measured against this number.
  record->sample_seq = part.seq;
  // From here on the record describes an exec of its own and no longer just what a fork handed
  // down.
  record->part_flags = (record->part_flags & ~PART_CLONED) | part.flag;
  return record;
}

void DataConsumer::ProcessBasicInfo(const ProcBasicInfoRecord& sample) {
  const int64_t now = NowSeconds();
  const int64_t start_time = ToSeconds(sample.start_time);
  // An ID that fails the check becomes empty, and the empty text further down leaves the record's
  // present ID alone.
  std::string container_id(IsValidContainerId(sample.container_id) ? sample.container_id : "");

  ProcTableLock hold;
  const ProcRef record = RecordToFill({.flag = PART_BASIC,
                                       .pid = sample.pid,
                                       .seq = sample.seq,
                                       .ppid = sample.ppid,
                                       .start_time = start_time});
  if (!record) return;
  record->start_time = start_time;
  record->event_time = ToSeconds(sample.event_time);
  record->receive_time = now;
  record->last_update = now;
  // Keeps the guest's nanoseconds as they came, next to the converted `event_time`.
  record->raw_ts = sample.event_time;
  record->comm = sample.comm;
  // Swapping leaves the old text in a local that was declared before `hold`, so it is freed after
  // the lock is let go. The other handlers swap for the same effect.
  if (!container_id.empty()) record->container_id.swap(container_id);
  record->init_pid = sample.init_pid;
  // Has to come before the log call, which reads the terminal's name through `ext_info`.
  PodProcInfoMan::SetExtInfo({.sid = sample.sid,
                              .uid = sample.uid,
                              .gid = sample.gid,
                              .euid = sample.euid,
                              .egid = sample.egid,
                              .tty = sample.tty},
                             record);
  VRN_LOG(kDebug,
          "DataConsumer BasicInfo proc event time: %" PRId64
          " pid: %d name: %s ppid: %d uid: %d gid: %d euid: %d egid: %d tty: %s sid: %d "
          "initpid: %d dockerid: %s",
          sample.start_time, sample.pid, record->comm.c_str(), sample.ppid, sample.uid, sample.gid,
          sample.euid, sample.egid, record->ext_info->tty.c_str(), sample.sid, sample.init_pid,
          record->container_id.c_str());
}

void DataConsumer::ProcessCmdline(const ProcCmdlineRecord& sample) {
  const int64_t now = NowSeconds();
  std::string cmdline(sample.arguments);
  // Every argument ends in a zero byte, so "ls", "-l" becomes "ls -l " with a blank at the end.
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');

  ProcTableLock hold;
  const ProcRef record = RecordToFill({.flag = PART_CMDLINE, .pid = sample.pid, .seq = sample.seq});
  if (!record) return;
  record->last_update = now;
  record->cmdline.swap(cmdline);
  // A fork copied the parent's index, which does not fit this command line.
  record->arg_index.clear();
  VRN_LOG(kDebug, "ProcProcessData ProcCMD pid: %d length: %zu cmd: %s", sample.pid,
          record->cmdline.size(), record->cmdline.c_str());
}

void DataConsumer::ProcessExePath(const ProcPathRecord& sample) {
  const int64_t now = NowSeconds();
  std::string exe_path(sample.path);
  std::string exe_name = vrn::CToolUtil::GetPathName(sample.path);

  ProcTableLock hold;
  const ProcRef record = RecordToFill({.flag = PART_EXE, .pid = sample.pid, .seq = sample.seq});
  if (!record) return;
  record->last_update = now;
  record->exe_path.swap(exe_path);
  record->exe_name.swap(exe_name);
}

// Stores the directory and then tries to pick a script, since a relative script name can be
// completed only now. The inspection itself runs after the lock's scope has ended.
void DataConsumer::ProcessCwd(const ProcPathRecord& sample) {
  std::string cwd(sample.path);
  Process interpreter;
  {
    ProcTableLock hold;
    ProcRef record = RecordToFill({.flag = PART_CWD, .pid = sample.pid, .seq = sample.seq});
    if (!record) return;
    record->ext_info->cwd.swap(cwd);
    if (!script_info_enable_ || !PickScriptFile(*record, &path_)) return;
    // Must be read before the move below, which leaves `record` empty.
    interpreter.init_pid = record->init_pid;
    interpreter.record = std::move(record);
  }
  VRN_LOG(kDebug, "pick script pid:%d file:%s", sample.pid, path_.c_str());
  InspectFile(std::move(interpreter), 0, 0);
}

// Never creates a record. An unknown pid is logged as a warning, while a known process with
// another sequence is passed over, because the attributes belong to the executable of one
// particular exec.
void DataConsumer::ProcessBinInfo(const ProcBinInfoRecord& sample) {
  bool known = false;
  Process to_inspect;
  {
    ProcTableLock hold;
    ProcRef record = Table().FindProcInfo(pod_.pod_id, sample.pid);
    // Noted now, as `record` may be moved from before the warning is decided on.
    known = static_cast<bool>(record);
    const bool same_exec = record && record->sample_seq == sample.seq;
    if (same_exec && record->ext_info) {
      record->ext_info->mode = sample.mode;
      record->ext_info->ouid = sample.owner_uid;
      record->ext_info->ogid = sample.owner_gid;
    }
    if (same_exec && proc_bin_info_enable_) {
      path_ = record->exe_path;
      to_inspect.init_pid = record->init_pid;
      to_inspect.record = std::move(record);
    }
  }

  if (to_inspect.record) InspectFile(std::move(to_inspect), 0, sample.pid);
  if (!known) {
    VRN_LOG(kWarn, "Kata Data Collector kataid: %s get proc(pid: %d) bin info, not find proc info",
            pod_.pod_id.c_str(), sample.pid);
  }
  VRN_LOG(kDebug,
          "DataConsumer BinInfo pid: %d mode: %08x atime: %" PRId64 " mtime: %" PRId64
          " ctime: %" PRId64 " filesize: %" PRId64 " uid: %d gid: %d ",
          sample.pid, sample.mode, sample.atime, sample.mtime, sample.ctime, sample.file_size,
          sample.owner_uid, sample.owner_gid);
}

// Links a new process to its parent, which is looked up or made first. The lock is free between
// the two steps; the reference in `found` keeps the parent's record alive meanwhile.
void DataConsumer::ForkData(const ProcForkRecord& sample) {
  Process found = FindOrCreateProcess(sample.ppid, ToSeconds(sample.parent_start_time));
  {
    ProcTableLock hold;
    const ProcRef parent = std::move(found.record);
    // A parent that was already known keeps its own name and IDs; one made just now borrows them
    // from the fork's sample.
    if (found.created) {
      parent->comm = sample.comm;
      parent->part_flags |= PART_CLONED;
      PodProcInfoMan::SetExtInfo({.uid = sample.uid, .gid = sample.gid}, parent);
    }
    if (const ProcRef child =
            Table().CloneProcInfo(pod_.pod_id, sample.pid, parent, &spare_record_)) {
      child->part_flags |= PART_CLONED;
      child->start_time = ToSeconds(sample.start_time);
      child->sample_seq = sample.seq;
    }
  }
  VRN_LOG(kDebug,
          "DataConsumer ForkData pproc_time: %" PRId64 " ppid: %d  proc_time: %" PRId64
          " pid: %d comm: %s uid: %d gid: %d \n",
          sample.parent_start_time, sample.ppid, sample.start_time, sample.pid,
          std::string(sample.comm).c_str(), sample.uid, sample.gid);
}

// A process is the same only if pid and start time both match. If pid 40 is known with start 100
// and the sample says 250, the pid was reused and a new record is forced.
DataConsumer::Process DataConsumer::FindOrCreateProcess(uint32_t pid, int64_t start_time) {
  std::optional<int64_t> other_start;
  ProcRef record;
  {
    ProcTableLock hold;
    if (ProcRef known = Table().FindProcInfo(pod_.pod_id, pid)) {
      // The braces below are evaluated from left to right, so after the move `known` could no
      // longer be asked.
      const uint32_t init_pid = known->init_pid;
      if (known->start_time == start_time) return {std::move(known), init_pid};
      // An optional, so that a known start time of 0 differs from no record at all.
      other_start = known->start_time;
    }
    record =
        Table().FindOrCreateProcInfo(pod_.pod_id, pid, {.force = true, .spare = &spare_record_});
    record->start_time = start_time;
  }
  if (other_start) {
    VRN_LOG(kError, "FindOrCreateProcess create new pid:%d old:%" PRIu64 " new:%" PRIu64, pid,
            *other_start, start_time);
  }
  // Done without the lock, because reading the process takes time and all pods wait for the table.
  ReadNewProcess(record);
  return {.record = std::move(record), .created = true};
}

void DataConsumer::ReadNewProcess(const ProcRef& record) {
  CProcItem item{.pid = record.pid()};
  // After a failed read the record stays as it was, without the part flags.
  if (!PodProcReader(*context_).FillProcItem(&item)) return;
  std::string container_id;
  GetContainerIdFromCgroup(item.cgroup_text, &container_id);

  ProcTableLock hold;
  record->ppid = item.ppid;
  record->cmdline = std::move(item.cmdline);
  record->arg_index = std::move(item.arg_index);
  record->exe_path = std::move(item.exe_path);
  record->exe_name = std::move(item.exe_name);
  record->container_id = std::move(container_id);
  // Set even for members that came back empty: connections stop waiting for this process, while
  // IsPresentIn still lets a later sample fill the gaps.
  record->part_flags |= kAllParts;
}
