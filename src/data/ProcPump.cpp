// How PodProcInfoMan takes the records of its need-fill list to the sender: each waits for its
// parts, is enriched once, and then waits for its user's and group's names.

#include <algorithm>

#include "src/common/Format.h"
#include "src/data/ContainerInfoManager.h"
#include "src/data/EventFacts.h"
#include "src/data/GuestOSUserNameManager.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcInfoMan.h"

namespace {

// With no more than this many records waiting, the pump pauses between its passes.
constexpr size_t kFewWaiting = 10;
constexpr int64_t kIdlePauseSeconds = 5;
constexpr int64_t kBacklogPauseSeconds = 4;

// Both count from a record's last update.
constexpr uint64_t kPartsWaitSeconds = 2;
constexpr uint64_t kNamesWaitSeconds = 5;

// A flood leaves thousands of entries to trim, and others need the lock meanwhile.
constexpr size_t kTrimmedPerHold = 64;

// What enrichment reads of a record, copied so that the look-ups need no lock.
struct Subject {
  struct Ids {
    int32_t uid;
    int32_t gid;
  };

  explicit Subject(const CProcInfo& process)
      : pod_id(process.pod_id),
        obj_id(process.obj_id),
        container_id(process.container_id),
        exe_path(process.exe_path) {
    if (process.ext_info) ids = {process.ext_info->uid, process.ext_info->gid};
  }

  GuestScope scope() const { return {pod_id, container_id}; }

  std::string pod_id;
  std::string obj_id;
  std::string container_id;
  std::string exe_path;
  std::optional<Ids> ids;
};

void AddContainerFacts(const Subject& subject, const ProcRef& record) {
  const auto info = CContainerInfoManager::GetInstance()->GetContainerInfo(subject.container_id);
  if (!info) return;
  std::string node_path =
      CContainerInfoManager::GetHostPath(subject.container_id, subject.exe_path);

  ProcTableLock hold;
  CopyContainerFacts(info->GetRecord(), &*record);
  record->exe_node_path = std::move(node_path);
}

// True when a name is missing, and so has been asked for.
bool RequestMissingNames(const Subject& subject) {
  if (!subject.ids) return false;
  CGuestOSUserNameManager& names = *CGuestOSUserNameManager::GetInstance();
  std::string user;
  std::string group;
  names.GetUserAndGroupName(subject.scope(), subject.ids->uid, &user, subject.ids->gid, &group);
  if (user.empty()) names.RequestPasswdFile(subject.obj_id, subject.scope());
  if (group.empty()) names.RequestGroupFile(subject.obj_id, subject.scope());
  return user.empty() || group.empty();
}

bool NamesHaveArrived(const Subject& subject) {
  std::string name;
  return CGuestOSUserNameManager::GetInstance()->GetGroupName(subject.scope(), 0, &name);
}

}  // namespace

void PodProcInfoMan::FillProcItems(size_t limit) {
  const size_t waiting = NeedFillCount();
  if (waiting == 0) return;
  const int64_t now = NowSeconds();
  if (waiting <= kFewWaiting && now - pump_last_run_ <= kIdlePauseSeconds) return;
  pump_last_run_ = now;

  for (size_t left = std::min(limit, waiting); left > 0; --left) {
    ProcRef record = TakeNeedFill();
    if (!record) break;
    if (AdvanceRecord(record)) {
      PodDataSender::GetInstance()->PushProcItem(std::move(record));
    } else {
      AddToNeedFill(std::move(record));
    }
  }
  CheckBacklog(now);
}

bool PodProcInfoMan::AdvanceRecord(const ProcRef& record) {
  std::optional<Subject> subject;
  uint64_t idle_seconds = 0;
  bool enriched = false;
  {
    ProcTableLock hold;
    // Read now, not when the pass began, or an update made since would seem to lie ahead.
    idle_seconds = SecondsSince(record->last_update);
    if (!record->Has(kAllParts) && idle_seconds <= kPartsWaitSeconds) return false;
    enriched = record->Has(ENRICHED);
    if (!enriched && !record->parent) LinkParent(record);
    subject.emplace(*record);
  }
  if (enriched) return NamesHaveArrived(*subject) || idle_seconds >= kNamesWaitSeconds;

  AddContainerFacts(*subject, record);
  const bool names_pending = RequestMissingNames(*subject);
  ProcTableLock hold;
  record->part_flags |= ENRICHED;
  return !names_pending;
}

void PodProcInfoMan::CheckBacklog(int64_t now) {
  if (now - backlog_last_check_ <= kBacklogPauseSeconds) return;
  backlog_last_check_ = now;
  const size_t waiting = NeedFillCount();
  const size_t limit = PodDataSender::GetInstance()->GetSendCacheLimit();
  if (waiting > limit) DelNoCacheProcInfo(waiting - limit);
}

// A guest can fill the node's memory between two of the pump's trims, all the more while the pump
// waits for the container runtime or a guest. A trim spares up to a full table, so this one begins
// only where at least every second entry can go.
void PodProcInfoMan::LimitBacklog() {
  if (need_fill_.size() <= 2 * kCapacity) return;
  const PodDataSender* sender = PodDataSender::GetInstance();
  if (sender && need_fill_.size() <= sender->GetSendCacheLimit() + kCapacity) return;
  DelNoCacheProcInfo(kTrimmedPerHold);
}

void PodProcInfoMan::DelNoCacheProcInfo(size_t count) {
  while (count > 0) {
    ProcTableLock hold;
    for (size_t i = 0; i < kTrimmedPerHold && count > 0; ++i, --count) {
      ProcRef record = TakeNeedFill();
      if (!record) return;
      if (record->IsInTable()) {
        need_fill_.push_back(std::move(record));
      } else {
        ++itemfill_drop_count_;
      }
    }
  }
}

size_t PodProcInfoMan::NeedFillCount() {
  ProcTableLock hold;
  return need_fill_.size();
}

ProcRef PodProcInfoMan::TakeNeedFill() {
  ProcTableLock hold;
  if (need_fill_.empty()) return {};
  ProcRef record = std::move(need_fill_.front());
  need_fill_.pop_front();
  return record;
}
