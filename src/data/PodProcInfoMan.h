#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/common/IPodDataContext.h"
#include "src/common/MonitorRegistration.h"
#include "src/common/Singleton.h"
#include "src/data/ProcIndex.h"
#include "src/data/ProcRef.h"

// What a sample knows of a process's extended facts.
struct ProcExtInfoUpdate {
  int32_t sid = -1;
  int32_t uid = -1;
  int32_t gid = -1;
  int32_t euid = -1;
  int32_t egid = -1;
  std::string_view cwd;
  std::string_view tty;
};

// A result of PodProcInfoMan::NewRecord that a caller keeps ready, so that its pod's next record is
// not allocated under the lock. It is emptied when it is used.
using SpareRecord = std::unique_ptr<ProcRecord>;

// How FindOrCreateProcInfo comes by a record.
struct ProcCreation {
  uint32_t ppid = 0;
  // Create one even when the key is taken; it replaces the record that is there.
  bool force = false;
  // A created record enters the need-fill list, and so becomes a process event.
  bool need_fill = false;
  SpareRecord* spare = nullptr;
};

// The processes of all pods, by pod id and pid. A record leaves only when another takes its key or
// when it is the least recently used of a full table, and lives on while references hold it.
// Process-wide; any thread, except where an operation says otherwise. Each operation takes the
// table's lock itself, and a caller that holds it makes several of them one step.
class PodProcInfoMan final : public CSingleton<PodProcInfoMan>,
                             public IMonitorInfo,
                             public IMtInfo {
 public:
  static constexpr size_t kCapacity = 20000;

  PodProcInfoMan() = default;
  ~PodProcInfoMan() override;

  static SpareRecord NewRecord(std::string_view pod_id, std::string_view obj_id);

  // Finding a record counts as a use of it.
  ProcRef FindProcInfo(std::string_view pod_id, uint32_t pid);
  ProcRef FindOrCreateProcInfo(std::string_view pod_id, uint32_t pid,
                               const ProcCreation& creation = {});
  // The record of a forked child. None for pid 0 or without a parent.
  ProcRef CloneProcInfo(std::string_view pod_id, uint32_t pid, const ProcRef& parent,
                        SpareRecord* spare = nullptr);
  // A list that has grown far beyond its limit is trimmed a little, without waiting for the pump.
  void AddToNeedFill(ProcRef record);

  // For ProcRef. Both accept null.
  static ProcRef AddRefProcInfo(CProcInfo* record);
  static void ReleaseProcInfo(ProcRecord* record);

  static void SetExtInfo(const ProcExtInfoUpdate& update, const ProcRef& record);
  static ProcRef GetServiceProc(const ProcRef& record);
  // Ties the record to whichever holds its parent's pid now. False when none does.
  bool LinkParent(const ProcRef& record);
  // None when the only candidate started after the record, and so merely reuses the pid.
  ProcRef GetParentProcInfo(const ProcRef& record);
  // Asks the guest for a missing command line or command name, once per record. Waits for the
  // guest.
  static bool FillCmdlineAndComm(const ProcRef& record, const IPodDataContext* context)
      EXCLUDES(g_proc_table_lock);

  // The enrichment pump (ProcPump.cpp); sender thread.
  // Takes up to `limit` waiting records a step further, and hands the finished ones to the sender.
  void FillProcItems(size_t limit) EXCLUDES(g_proc_table_lock);
  // Looks at up to `count` waiting records, and drops those that are no longer in the table.
  void DelNoCacheProcInfo(size_t count);

  // The command chain (ProcChain.cpp).
  // Connects the record to its service process. False when the ancestry loops or is too deep.
  bool ComputeProcChain(const ProcRef& record);
  static void ComputeCmdChainString(const ProcRef& record);
  // Supplies the command line that the service process lacked when the chain was made.
  static void UpdateChainEntry(const ProcRef& record, const ProcRef& service);

  std::string GetMonitorInfo() override;
  bool GetMtInfo(Metrics* metrics) override;

 private:
  ProcRef InsertProcInfo(std::unique_ptr<ProcRecord> fresh, uint32_t pid, uint32_t ppid)
      REQUIRES(g_proc_table_lock);
  void ForceDelProcNode(const std::string& pod_id, uint32_t pid) REQUIRES(g_proc_table_lock);
  void EvictOne() REQUIRES(g_proc_table_lock);
  // `parent` may be null.
  static void SetParent(ProcRecord* record, CProcInfo* parent) REQUIRES(g_proc_table_lock);
  static void DropReference(ProcRecord* record) REQUIRES(g_proc_table_lock);

  size_t NeedFillCount();
  ProcRef TakeNeedFill();
  // True when the record is ready for the sender.
  bool AdvanceRecord(const ProcRef& record) EXCLUDES(g_proc_table_lock);
  void CheckBacklog(int64_t now);
  void LimitBacklog() REQUIRES(g_proc_table_lock);

  enum class WalkEnd { kService, kLoop, kTooDeep };
  // Extends the line by ancestors up to a service process, and hands its chain down the line.
  WalkEnd ConnectToService(std::vector<ProcRef>* line);
  // The record's parent, linked; a placeholder when the table has none.
  ProcRef ChainParent(const ProcRef& record) REQUIRES(g_proc_table_lock);

  uint32_t sequence_ GUARDED_BY(g_proc_table_lock) = 0;
  // The same records twice; the table holds one reference to each.
  ProcIndex proc_map_ GUARDED_BY(g_proc_table_lock){kCapacity};
  CListNode lru_list_ GUARDED_BY(g_proc_table_lock);  // least recently used first
  std::deque<ProcRef> need_fill_ GUARDED_BY(g_proc_table_lock);
  uint32_t itemfill_drop_count_ GUARDED_BY(g_proc_table_lock) = 0;
  uint32_t insert_count_ GUARDED_BY(g_proc_table_lock) = 0;

  // The sender thread's, in seconds since the epoch.
  int64_t pump_last_run_ = 0;
  int64_t backlog_last_check_ = 0;

  MonitorRegistration registration_{this, this};
};
