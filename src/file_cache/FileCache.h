#pragma once

#include <atomic>
#include <string>

#include "framework/Timer.h"
#include "framework/Worker.h"
#include "src/common/IPodService.h"
#include "src/common/PodConfig.h"
#include "src/data/IFileEventSink.h"
#include "src/file_cache/HashMaker.h"
#include "src/file_cache/HashResultCache.h"
#include "src/file_cache/PendingFileQueue.h"
#include "src/file_type/FileTypeChecker.h"

// Examines the files that one pod's processes touch, and reports each new executable, script and
// web file with its hash. It works in cycles on the pod's worker, one file at a time, and pauses
// between them in proportion to what it has asked of the guest.
//
// The pod's supervisor owns it and may destroy it on any thread, once the worker is out of it; a
// timer or a guest's answer that is under way then does no harm.
class FileCache final : public IFileEventSink, private HashMaker::Delegate {
 public:
  // What the cache posts to the worker to have ProcessFileEvent called. It points to nothing.
  static inline void* const kWorkItem = reinterpret_cast<void*>(1);

  // Off until it is configured. Without a `service` it takes no files.
  FileCache(std::string obj_id, vrn::scoped_refptr<IPodService> service,
            vrn::scoped_refptr<vrn::IWorker> worker);

  // On the event loop. None of the three waits for the worker or the guest.
  void Init(const PodConfig& config);
  void OnConfigChanged(const PodConfig& config);
  // Switches the cache off for good.
  void Stop();

  // On the pod's worker.
  bool AddFileEvent(const std::string& path, ProcRef proc, int32_t container_init_pid,
                    uint64_t receive_time, int32_t pid) override;
  // One work cycle.
  void ProcessFileEvent();

 private:
  enum class State {
    kIdle = 0,
    kProcessing = 1,  // a cycle is scheduled or running
    kWaitingForHash = 2,
  };

  // What came of taking one event.
  struct Examination {
    int cost = 0;
    bool hash_started = false;
  };

  void OnHashRequestFinished() override;
  const std::string& GetPodId() const override { return obj_id_; }
  void OnTimer();
  void StartIfIdle();
  // Does nothing while the cache is off. False, and the cache is idle, when the worker refuses.
  bool PostWork();

  void ProcessQueue();
  Examination ProcessOneFileEvent();
  FileType DetectType(const PendingFileEvent& event, uint32_t size) const;
  void MarkOther(const std::string& path, const VexaFileAttr& attr, int sightings);
  bool StartHash(std::unique_ptr<PendingFileEvent> event, FileType type, const VexaFileAttr& attr);

  void ProcessHashResult();
  // Answers the cost.
  int StoreHashResult(const HashContext& file, const std::string& hash);

  // In milliseconds.
  int PauseFor(int cost) const;

  const std::string obj_id_;
  const vrn::scoped_refptr<IPodService> service_;
  const vrn::scoped_refptr<vrn::IWorker> worker_;

  // The event loop's own.
  bool keeper_initialised_ = false;
  bool stopped_ = false;

  // Set on the event loop; the worker may see a change one cycle late.
  std::atomic<bool> enabled_ = false;
  std::atomic<uint32_t> hash_timeout_ms_ = 0;
  std::atomic<uint32_t> max_file_size_ = 0;
  std::atomic<int32_t> workload_break_ms_ = 0;

  std::atomic<State> state_ = State::kIdle;
  FileTypeChecker type_checker_;
  PendingFileQueue pending_;
  HashResultCache hash_results_;

  // Last: their destructors wait for callbacks that use the members above.
  HashMaker hash_maker_;
  Timer timer_;
};
