#include "src/data/PodProcInfoMan.h"

#include "host/api/Log.h"
#include "host/api/StringUtil.h"
#include "src/data/PodProcReader.h"

namespace {

constexpr uint16_t kStateCreated = 1;
constexpr size_t kMaxCommLength = 16;

bool StartedAfter(const CProcInfo& a, const CProcInfo& b) {
  return static_cast<uint64_t>(a.start_time) > static_cast<uint64_t>(b.start_time);
}

std::unique_ptr<ProcRecord> TakeOrMake(SpareRecord* spare, std::string_view pod_id) {
  return spare && *spare ? std::move(*spare) : PodProcInfoMan::NewRecord(pod_id, {});
}

void CopyInherited(const CProcInfo& parent, CProcInfo* child) {
  child->obj_id = parent.obj_id;
  if (parent.ext_info) {
    const CProcExtInfo& from = *parent.ext_info;
    child->ext_info = std::make_unique<CProcExtInfo>(CProcExtInfo{.sid = from.sid,
                                                                  .cwd = from.cwd,
                                                                  .uid = from.uid,
                                                                  .gid = from.gid,
                                                                  .euid = from.euid,
                                                                  .egid = from.egid,
                                                                  .mode = from.mode,
                                                                  .tty = from.tty});
  }
  child->cmdline = parent.cmdline;
  child->arg_index = parent.arg_index;
  child->exe_path = parent.exe_path;
  child->exe_name = parent.exe_name;
  child->comm = parent.comm;
  child->container_id = parent.container_id;
  child->init_pid = parent.init_pid;
}

}  // namespace

PodProcInfoMan::~PodProcInfoMan() {
  ProcTableLock hold;
  need_fill_.clear();
  while (lru_list_.IsLinked()) {
    auto* record = static_cast<ProcRecord*>(lru_list_.Next());
    record->Unlink();
    ReleaseProcInfo(record);
  }
}

SpareRecord PodProcInfoMan::NewRecord(std::string_view pod_id, std::string_view obj_id) {
  auto record = std::make_unique<ProcRecord>(0, 0, 0);
  record->pod_id = pod_id;
  record->obj_id = obj_id;
  return record;
}

ProcRef PodProcInfoMan::FindProcInfo(std::string_view pod_id, uint32_t pid) {
  ProcTableLock hold;
  ProcRecord* record = proc_map_.Find(pod_id, pid);
  if (record) record->MoveToBack(&lru_list_);
  return AddRefProcInfo(record);
}

ProcRef PodProcInfoMan::FindOrCreateProcInfo(std::string_view pod_id, uint32_t pid,
                                             const ProcCreation& creation) {
  ProcTableLock hold;
  if (!creation.force) {
    if (ProcRef found = FindProcInfo(pod_id, pid)) return found;
  }
  ProcRef record = InsertProcInfo(TakeOrMake(creation.spare, pod_id), pid, creation.ppid);
  if (creation.need_fill) AddToNeedFill(record);
  return record;
}

ProcRef PodProcInfoMan::CloneProcInfo(std::string_view pod_id, uint32_t pid, const ProcRef& parent,
                                      SpareRecord* spare) {
  if (pid == 0 || !parent) return {};
  std::unique_ptr<ProcRecord> child = TakeOrMake(spare, pod_id);
  ProcTableLock hold;
  CopyInherited(*parent, child.get());
  return InsertProcInfo(std::move(child), pid, parent->pid);
}

void PodProcInfoMan::AddToNeedFill(ProcRef record) {
  if (!record) return;
  ProcTableLock hold;
  record->was_listed = true;
  need_fill_.push_back(std::move(record));
  LimitBacklog();
}

ProcRef PodProcInfoMan::InsertProcInfo(std::unique_ptr<ProcRecord> fresh, uint32_t pid,
                                       uint32_t ppid) {
  ++insert_count_;
  ForceDelProcNode(fresh->pod_id, pid);
  if (proc_map_.size() >= kCapacity) EvictOne();

  // The reference that a record starts with becomes the table's.
  ProcRecord* record = fresh.release();
  record->pid = pid;
  record->ppid = ppid;
  record->sequence = ++sequence_;
  record->state = kStateCreated;
  proc_map_.Insert(record);
  record->MoveToBack(&lru_list_);
  return AddRefProcInfo(record);
}

void PodProcInfoMan::ForceDelProcNode(const std::string& pod_id, uint32_t pid) {
  VRN_LOG(kDebug, "on force del proc node, key: %s-%d", pod_id.c_str(), static_cast<int>(pid));
  ProcRecord* record = proc_map_.Find(pod_id, pid);
  if (!record) return;
  proc_map_.Remove(record);
  record->Unlink();
  ReleaseProcInfo(record);
}

void PodProcInfoMan::EvictOne() {
  const auto* oldest = static_cast<ProcRecord*>(lru_list_.Next());
  ForceDelProcNode(oldest->pod_id, oldest->pid);
}

ProcRef PodProcInfoMan::AddRefProcInfo(CProcInfo* record) {
  if (!record) return {};
  auto* held = static_cast<ProcRecord*>(record);
  ProcTableLock hold;
  ++held->ref_count;
  ++held->holders;
  return ProcRef(held);
}

void PodProcInfoMan::ReleaseProcInfo(ProcRecord* record) {
  if (!record) return;
  ProcTableLock hold;
  if (record->ref_count == 0) {
    VRN_LOG(kError, "Kata proc info manager ProcInfo ref exception:%u!!!", record->pid);
    return;
  }
  if (--record->holders == 0) SetParent(record, nullptr);
  DropReference(record);
}

void PodProcInfoMan::SetParent(ProcRecord* record, CProcInfo* parent) {
  if (parent) ++parent->ref_count;
  CProcInfo* previous = std::exchange(record->parent, parent);
  if (previous) DropReference(static_cast<ProcRecord*>(previous));
}

void PodProcInfoMan::DropReference(ProcRecord* record) {
  if (--record->ref_count == 0) ProcTableLock::Dispose(record);
}

void PodProcInfoMan::SetExtInfo(const ProcExtInfoUpdate& update, const ProcRef& record) {
  ProcTableLock hold;
  if (!record->ext_info) record->ext_info = std::make_unique<CProcExtInfo>();
  CProcExtInfo& ext = *record->ext_info;
  ext.sid = update.sid;
  ext.uid = update.uid;
  ext.gid = update.gid;
  ext.euid = update.euid;
  ext.egid = update.egid;
  ext.cwd = update.cwd;
  ext.tty = update.tty;
}

ProcRef PodProcInfoMan::GetServiceProc(const ProcRef& record) {
  ProcTableLock hold;
  return AddRefProcInfo(record->service_process);
}

bool PodProcInfoMan::LinkParent(const ProcRef& record) {
  ProcTableLock hold;
  const ProcRef parent = FindProcInfo(record->pod_id, record->ppid);
  if (parent) SetParent(&*record, &*parent);
  return static_cast<bool>(parent);
}

ProcRef PodProcInfoMan::GetParentProcInfo(const ProcRef& record) {
  ProcTableLock hold;
  if (record->parent) {
    if (!StartedAfter(*record->parent, *record)) return AddRefProcInfo(record->parent);
    SetParent(&*record, nullptr);
  }
  ProcRef parent = FindProcInfo(record->pod_id, record->ppid);
  if (parent && StartedAfter(*parent, *record)) return {};
  return parent;
}

bool PodProcInfoMan::FillCmdlineAndComm(const ProcRef& record, const IPodDataContext* context) {
  if (!record || record.pid() == 0 || !context) return false;

  bool want_cmdline = false;
  bool want_comm = false;
  {
    ProcTableLock hold;
    want_cmdline = record->cmdline.empty() && !record->Has(CMDLINE_FETCHED);
    want_comm = record->comm.empty() && !record->Has(COMM_FETCHED);
    record->part_flags |= CMDLINE_FETCHED | COMM_FETCHED;
  }
  if (!want_cmdline && !want_comm) return true;

  std::string cmdline;
  std::string comm;
  PodProcReader(*context).ReadCmdlineAndComm(record.pid(), want_cmdline, want_comm, &cmdline,
                                             &comm);
  // A sample may have brought either text meanwhile.
  ProcTableLock hold;
  if (record->cmdline.empty()) record->cmdline = std::move(cmdline);
  if (record->comm.empty()) record->comm.assign(comm, 0, kMaxCommLength);
  return true;
}

std::string PodProcInfoMan::GetMonitorInfo() {
  ProcTableLock hold;
  return vrn::CStringUtil::strprintf(
      "KataProcInfoManager==>ProcCacheSize:%zu NeedFillProcCount: %zu", proc_map_.size(),
      need_fill_.size());
}

bool PodProcInfoMan::GetMtInfo(Metrics* metrics) {
  ProcTableLock hold;
  if (const uint32_t dropped = std::exchange(itemfill_drop_count_, 0)) {
    metrics->emplace("kata_proc_itemfill_drop", std::to_string(dropped));
  }
  metrics->emplace("kata_proc_total_num", std::to_string(std::exchange(insert_count_, 0)));
  return true;
}
