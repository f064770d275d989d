#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "framework/Mutex.h"
#include "host/api/Locks.h"
#include "host/api/ProcInfo.h"

// The process table's lock. It guards the table and every member of every record, and is taken
// through ProcTableLock only.
extern vrn::RecursiveSpinningMutex g_proc_table_lock;

inline constexpr uint32_t kAllParts = PART_BASIC | PART_CMDLINE | PART_EXE | PART_CWD;

// The host's process record with the table's own bookkeeping. Every record is one of these.
struct ProcRecord final : CProcInfo {
  using CProcInfo::CProcInfo;

  bool Has(uint32_t flags) const { return (part_flags & flags) == flags; }
  bool IsInTable() const { return IsLinked(); }

  // How much of `ref_count` is the table's and the handles', as opposed to other records' links. A
  // record without holders has no parent link, so links keep neither a circle nor a line alive.
  uint32_t holders = 1;
  // It has entered the need-fill list, so its exec is reported or about to be.
  bool was_listed = false;
  size_t key_hash = 0;
  ProcRecord* next_in_bucket = nullptr;
};

// Holds the table's lock; recursive. All pods and the event loop wait for it: read or write, and
// let go. Records that die meanwhile are freed after the outermost hold has ended.
class SCOPED_CAPABILITY ProcTableLock {
 public:
  ProcTableLock() ACQUIRE(g_proc_table_lock);
  ~ProcTableLock() RELEASE();

  // Takes over a record that has no reference left.
  static void Dispose(ProcRecord* record) REQUIRES(g_proc_table_lock);

 private:
  struct DeleteAll {
    void operator()(ProcRecord* first) const;
  };

  std::unique_ptr<ProcRecord, DeleteAll> dead_;  // outlasts `hold_`
  vrn::SpinningMutexLock<vrn::RecursiveSpinningMutex> hold_;
};

// One counted reference to a process record, or none. Any thread may copy or drop one, which takes
// the table's lock for a moment, also after the table is gone.
//
//   const std::string cmdline = proc.Get(&CProcInfo::cmdline);  // one member
//
//   ProcTableLock hold;                                         // several
//   if (proc->Has(PART_EXE)) path = proc->exe_path;
class ProcRef {
 public:
  ProcRef() = default;
  ProcRef(const ProcRef& other);
  ProcRef(ProcRef&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
  ProcRef& operator=(ProcRef other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~ProcRef() {
    if (record_) Release();
  }

  explicit operator bool() const { return record_ != nullptr; }
  bool operator==(const ProcRef&) const = default;

  ProcRecord* operator->() const REQUIRES(g_proc_table_lock) { return record_; }
  ProcRecord& operator*() const REQUIRES(g_proc_table_lock) { return *record_; }

  // These never change, so they need no lock.
  uint32_t pid() const { return record_->pid; }
  const std::string& pod_id() const { return record_->pod_id; }

  // A copy of one member.
  template <class T>
  T Get(T CProcInfo::*member) const {
    ProcTableLock hold;
    return record_->*member;
  }

 private:
  friend class PodProcInfoMan;

  // Takes over a reference.
  explicit ProcRef(ProcRecord* record) : record_(record) {}
  void Release();

  ProcRecord* record_ = nullptr;
};
