#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "framework/Package.h"
#include "src/common/IPodDataContext.h"
#include "src/data/IFileEventSink.h"
#include "src/data/ProcRef.h"
#include "src/data/Sample.h"

// Decodes one pod's samples into the process table, the sender, the file-event aggregator and the
// pod's file cache. The pod's supervisor owns it and creates it after InitDataProcComponents. Any
// thread may destroy it, once no call is running.
class DataConsumer {
 public:
  // `file_cache` is used only inside ProcessData, and may be null.
  DataConsumer(vrn::scoped_refptr<IPodDataContext> context, IFileEventSink* file_cache);
  DataConsumer(const DataConsumer&) = delete;
  DataConsumer& operator=(const DataConsumer&) = delete;
  ~DataConsumer();

  // On the event loop.
  void Start() { started_ = true; }
  void OnConfigChanged(const vrn::scoped_refptr<PodConfig>& config);
  // Whether the sample is worth queuing for ProcessData.
  bool IsValidSample(const vrn::Package& package) const;

  // On the pod's worker, one sample at a time. May wait for the guest.
  void ProcessData(const vrn::Package& package);

 private:
  // Which part of which exec a sample brings.
  struct ExecPart;
  // A record, with what was read of it while the lock was held anyway.
  struct Process {
    ProcRef record;
    uint32_t init_pid = 0;
    bool created = false;
  };

  void ApplyConfig(const vrn::scoped_refptr<PodConfig>& config);
  void LoadConfig(const PodConfig& config);

  template <class Record>
  void Dispatch(std::string_view body, void (DataConsumer::*handler)(const Record&));
  void ParseNetEventData(const TcpConnectRecord& sample);
  void ParseFileEventData(const FileOpenRecord& sample);
  // Hands `path_` to the file cache, and the process's reference with it.
  void InspectFile(Process process, uint64_t receive_time, uint32_t exec_pid)
      EXCLUDES(g_proc_table_lock);

  // The process samples (ProcSamples.cpp).
  void ProcessBasicInfo(const ProcBasicInfoRecord& sample);
  void ProcessCmdline(const ProcCmdlineRecord& sample);
  void ProcessExePath(const ProcPathRecord& sample);
  void ProcessCwd(const ProcPathRecord& sample);
  void ProcessBinInfo(const ProcBinInfoRecord& sample);
  void ForkData(const ProcForkRecord& sample);
  // The record that is to take the part, already marked with it. None for a stale sample.
  ProcRef RecordToFill(const ExecPart& part) REQUIRES(g_proc_table_lock);
  // The process of that pid and start, read from the guest when the table does not know it.
  Process FindOrCreateProcess(uint32_t pid, int64_t start_time) EXCLUDES(g_proc_table_lock);
  void ReadNewProcess(const ProcRef& record) EXCLUDES(g_proc_table_lock);

  int64_t ToSeconds(uint64_t guest_time) const {
    return GuestTimeToSeconds(pod_.boot_time, guest_time);
  }

  const vrn::scoped_refptr<IPodDataContext> context_;
  const PodIdInfo& pod_;
  IFileEventSink* const file_cache_;
  bool started_ = false;

  // Written on the event loop, read there and on the worker.
  std::atomic<bool> enable_ = false;
  std::atomic<bool> proc_info_enable_ = false;
  std::atomic<bool> proc_bin_info_enable_ = false;
  std::atomic<bool> script_info_enable_ = false;
  std::atomic<bool> web_info_enable_ = false;
  std::atomic<bool> file_event_enable_ = false;
  std::atomic<bool> tcp_stat_enable_ = false;

  // The worker's. Both keep allocations out from under the table's lock.
  std::unique_ptr<ProcRecord> spare_record_;
  std::string path_;
};
