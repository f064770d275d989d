#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "framework/Worker.h"
#include "host/api/Locks.h"
#include "src/PodTaskOrder.h"
#include "src/PodsHeartBeat.h"
#include "src/Vexa/IPodInstance.h"
#include "src/data/PodDataContext.h"

class DataConsumer;
class FileCache;

class IPodMan : public vrn::RefCounted {
 public:
  virtual vrn::scoped_refptr<IPodService> GetPodService() const = 0;
  // Any thread. Empty before the first configuration.
  virtual vrn::scoped_refptr<PodConfig> GetConfig() const = 0;
  // Completes the request exactly once, whatever it answers.
  virtual bool StartRequest(std::unique_ptr<RequestBase> request) = 0;
};

// Supervises one pod from its ready report to its end: it takes in the samples, applies the
// configuration, and tells the server of the start and the stop.
//
// The registry drives it on the event loop, and stops it before letting go of it. Its worker and
// its start and stop tasks run on the pool and keep it alive, so it may be destroyed there.
class PodMan final : public IPodMan, private vrn::IWorkerProc, private IPodInstance::Delegate {
 public:
  class Delegate {
   public:
    virtual void RegisterPodDataContext(vrn::scoped_refptr<IPodDataContext> context) = 0;
    virtual void OnPodManClose(PodMan* pod) = 0;

   protected:
    ~Delegate() = default;
  };

  PodMan(std::unique_ptr<IPodInstance> instance, Delegate* delegate,
         vrn::scoped_refptr<PodTaskOrder> task_order);
  ~PodMan() override;

  // Once each.
  void Start(vrn::scoped_refptr<PodsHeartBeat> heartbeat, const IPodInstance::PodInfo& info);
  void Stop();

  // The id of the ready report. It stays, although a reconnection can change the instance's.
  const std::string& obj_id() const { return obj_id_; }

  void OnPodConfig(const vrn::scoped_refptr<PodConfig>& config);

  vrn::scoped_refptr<IPodService> GetPodService() const override { return service_; }
  vrn::scoped_refptr<PodConfig> GetConfig() const override;
  bool StartRequest(std::unique_ptr<RequestBase> request) override;

 private:
  using PodInfo = IPodInstance::PodInfo;
  using StatusTask = vrn::MemberRefFuncTask1<PodMan, PodInfo>;

  static constexpr int32_t kDefaultLostLimit = 1000;
  static constexpr int32_t kDefaultSuspendSeconds = 600;

  PodInfo LatestPodInfo() const;
  void OnPodReadyAsync(const PodInfo& info);
  void OnPodStopAsync(const PodInfo& info);

  bool OnEBPFData(IPodInstance* instance, const vrn::scoped_refptr<vrn::Package>& package) override;
  void OnPodClose(IPodInstance* instance) override;
  void CreateDataPath();
  // These answer whether to go on reading.
  bool ProcessSample(const vrn::scoped_refptr<vrn::Package>& package);
  bool ProcessSampleLost(uint64_t count);
  // False when reading is to pause. A sample that the worker refuses is held, first in line.
  bool QueueSample(vrn::scoped_refptr<vrn::Package> package);
  // Queues the held samples, oldest first. True when none is left and there is room for more.
  bool QueueHeldSamples();
  void StartEbpfData();

  void ProcessItem(void* item) override;
  void ReleaseItem(void* item) override;
  void DiscardItem(void* item) override { ReleaseItem(item); }
  void OnQueueReady() override;
  vrn::scoped_refptr<vrn::RefCounted> KeepAlive() override { return this; }

  Delegate* const delegate_;
  const vrn::scoped_refptr<PodTaskOrder> task_order_;
  std::atomic<bool> started_ = false;
  bool start_reported_ = false;  // the start and stop tasks' own

  // Each is set once, on the event loop, before any work that reads it is posted.
  std::string obj_id_;
  vrn::scoped_refptr<PodsHeartBeat> heartbeat_;
  vrn::scoped_refptr<IPodService> service_;
  vrn::scoped_refptr<PodDataContext> data_context_;
  vrn::scoped_refptr<vrn::IWorker> worker_;
  std::unique_ptr<FileCache> file_cache_;
  std::unique_ptr<DataConsumer> consumer_;

  // The event loop's.
  std::unique_ptr<IPodInstance> instance_;
  // Read, and still waiting for room in the queue, oldest first. A resumption that the instance
  // makes on its own, while some wait, reads one more.
  std::deque<vrn::scoped_refptr<vrn::Package>> held_samples_;
  int32_t lost_limit_ = kDefaultLostLimit;
  int32_t suspend_period_ = kDefaultSuspendSeconds;
  int32_t lost_count_ = 0;  // in the current window
  uint64_t window_start_ = 0;

  mutable vrn::CReadWriteLockUtil config_lock_;
  vrn::scoped_refptr<PodConfig> config_ GUARDED_BY(config_lock_);

  // Of the samples that the worker has. The event loop and the worker change it for each sample,
  // so it has a cache line of its own, lest every read of the fields above wait for the other.
  alignas(64) std::atomic<int64_t> queued_bytes_ = 0;
};
