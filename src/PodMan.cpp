#include "src/PodMan.h"

#include <algorithm>
#include <cinttypes>

#include "framework/EventEngine.h"
#include "host/api/Log.h"
#include "host/api/Monitor.h"
#include "host/api/MsgTransmit.h"
#include "src/Vexa/DataPackage.h"
#include "src/common/Format.h"
#include "src/common/JsonWriter.h"
#include "src/data/DataConsumer.h"
#include "src/file_cache/FileCache.h"

namespace {

using PackageRef = vrn::scoped_refptr<vrn::Package>;

constexpr WorkerOptions kWorkerOptions = {.max_items = 1024, .batch = 50};
// Reading pauses above this, too. A queue of the longest real samples holds 8 MiB, but a guest
// could pad each to the size of a package and so pin 5 GiB of the agent's memory.
constexpr int64_t kMaxQueuedBytes = 16 * 1024 * 1024;
constexpr uint64_t kLostWindowMs = 30'000;
constexpr int64_t kMsPerSecond = 1000;

void SendPodStat(const IPodInstance::PodInfo& info, std::string_view status) {
  JsonWriter json;
  json.StartObject()
      .Member("obj_id", info.obj_id)
      .Member("status", status)
      .Member("event_time", NowSeconds())
      .Member("zem_uid", info.user_id)
      .Member("rule_data", info.rule_data)
      .Member("calc_pod_uid", OrNA(info.calculated_pod_uid))
      .EndObject();
  const std::string body = json.Text();
  VRN_LOG(kDebug, "SendPodStat:%s", body.c_str());
  if (IMsgTransmit* channel = GetMsgTransmitInstance()) {
    channel->Send("T_MSG_OBJECT_STATUS", body, "", MsgPriority::kHigh, 0);
  }
}

void TakeIfPositive(int32_t value, int32_t* setting) {
  if (value > 0) *setting = value;
}

}  // namespace

PodMan::PodMan(std::unique_ptr<IPodInstance> instance, Delegate* delegate,
               vrn::scoped_refptr<PodTaskOrder> task_order)
    : delegate_(delegate), task_order_(std::move(task_order)), instance_(std::move(instance)) {
  VRN_LOG(kDebug, "PodMan create %p", static_cast<void*>(this));
  instance_->SetDelegate(this);
}

PodMan::~PodMan() {
  VRN_LOG(kDebug, "PodMan destroy %p", static_cast<void*>(this));
  if (data_context_) data_context_->Invalidate();
}

void PodMan::Start(vrn::scoped_refptr<PodsHeartBeat> heartbeat, const PodInfo& info) {
  VRN_LOG(kInfo, "PodMan Start pod id:%s", info.obj_id.c_str());
  obj_id_ = info.obj_id;
  service_ = info.pod_service;
  heartbeat_ = std::move(heartbeat);
  started_ = true;
  if (!task_order_->Post(obj_id_, vrn::NewTask<StatusTask>(&PodMan::OnPodReadyAsync, this, info))) {
    VRN_LOG(kError, "PodMan Start add heart beat error(push task failed)! id:%s", obj_id_.c_str());
    task_order_->RunPending(obj_id_);
  }
}

void PodMan::OnPodReadyAsync(const PodInfo& info) {
  if (!started_) {
    VRN_LOG(kError, "PodMan OnPodReadyAsync, stat error, pod_id:%s", obj_id_.c_str());
    return;
  }
  VRN_LOG(kDebug, "PodMan heart beat info, pod_id:%s kernel_version:%s ip:%s os:%s zemuid:%s",
          obj_id_.c_str(), info.kernel_version.c_str(), info.address.c_str(),
          info.os_release.c_str(), info.user_id.c_str());
  heartbeat_->AddPodHeartBeatInfo({obj_id_, info.user_id, info.address, info.kernel_version,
                                   info.os_release, info.calculated_pod_uid});
  SendPodStat(info, "start");
  start_reported_ = true;
}

void PodMan::Stop() {
  if (!started_) return;
  VRN_LOG(kInfo, "PodMan Stop %s", obj_id_.c_str());
  started_ = false;
  const PodInfo info = LatestPodInfo();
  instance_->Uninit();
  if (file_cache_) file_cache_->Stop();
  if (!task_order_->Post(obj_id_, vrn::NewTask<StatusTask>(&PodMan::OnPodStopAsync, this, info))) {
    VRN_LOG(kError, "PodMan Stop post task faild! pod_id:%s", obj_id_.c_str());
    task_order_->RunPending(obj_id_);
  }
}

void PodMan::OnPodStopAsync(const PodInfo& info) {
  if (worker_) worker_->Stop();
  // The server has never heard of a pod that ended before its start task ran.
  if (!start_reported_) return;
  heartbeat_->RemovePodHeartBeatInfo(obj_id_);
  SendPodStat(info, "stop");
}

PodMan::PodInfo PodMan::LatestPodInfo() const {
  PodInfo info = instance_->GetPodInfo();
  info.obj_id = obj_id_;
  return info;
}

void PodMan::OnPodClose(IPodInstance* /*instance*/) {
  VRN_LOG(kDebug, "PodMan OnPodClose id:%s", obj_id_.c_str());
  delegate_->OnPodManClose(this);
}

vrn::scoped_refptr<PodConfig> PodMan::GetConfig() const {
  vrn::CReadLockUtil hold(config_lock_);
  return config_;
}

void PodMan::OnPodConfig(const vrn::scoped_refptr<PodConfig>& config) {
  VRN_LOG(kInfo, "PodMan OnPodConfig _started:%d pod id:%s", started_.load(), obj_id_.c_str());
  const auto current = GetConfig();
  if (!started_ || (current && *current == *config)) return;
  {
    vrn::CWriteLockUtil hold(config_lock_);
    config_ = config;
  }
  VRN_LOG_PLAIN(kDebug, "PodMan OnPodConfig pod changed!");
  instance_->OnConfigChanged(config);

  if (data_context_) {
    data_context_->SetConfig(config);
  } else {
    const PodInfo info = LatestPodInfo();
    data_context_ = vrn::MakeRef<PodDataContext>(
        PodIdInfo{info.obj_id, info.pod_id, info.boot_time}, service_, config);
    delegate_->RegisterPodDataContext(data_context_);
  }
  if (consumer_) consumer_->OnConfigChanged(config);
  if (file_cache_) file_cache_->OnConfigChanged(*config);
  TakeIfPositive(config->GetInt(PodConfig::kLostLimit), &lost_limit_);
  TakeIfPositive(config->GetInt(PodConfig::kSuspendPeriod), &suspend_period_);
}

bool PodMan::StartRequest(std::unique_ptr<RequestBase> request) {
  if (started_) return instance_->StartRequest(std::move(request));
  VRN_LOG(kError, "PodMan StartRequest error! %d", static_cast<int>(request->type));
  CompleteRequest(std::move(request), kRequestPodStopped);
  return false;
}

bool PodMan::OnEBPFData(IPodInstance* /*instance*/, const PackageRef& package) {
  if (!started_) return false;
  if (!consumer_ && data_context_) CreateDataPath();
  return ProcessSample(package);
}

void PodMan::CreateDataPath() {
  VRN_LOG(kDebug, "PodMan OnEBPFData create data consumer! id:%s", obj_id_.c_str());
  worker_ = vrn::CreateWorker(GetThreadPool(), this, kWorkerOptions);
  file_cache_ = std::make_unique<FileCache>(obj_id_, service_, worker_);
  file_cache_->Init(*GetConfig());
  consumer_ = std::make_unique<DataConsumer>(data_context_, file_cache_.get());
  consumer_->Start();
}

bool PodMan::ProcessSample(const PackageRef& package) {
  const DataPackageHead head = DataPackageHead::Read(package->Data());
  const bool known_kind = head.kind == DataPackageHead::Kind::kSample ||
                          head.kind == DataPackageHead::Kind::kSampleLost;
  if (head.magic != DataPackageHead::kMagic || !known_kind) {
    VRN_LOG(kError, "PodMan OnEBPFData data format error! magic:%x", head.magic);
    return true;
  }
  if (head.kind == DataPackageHead::Kind::kSampleLost) {
    const std::optional<uint64_t> count = ReadLostCount(*package);
    return !count || ProcessSampleLost(*count);
  }
  if (!consumer_ || !consumer_->IsValidSample(*package)) {
    VRN_LOG(kDebug, "PodMan ProcessSample drap package, id:%s...", obj_id_.c_str());
    return true;
  }

  // A reconnection or a probe load resumes reading without asking, so some may still be held.
  if (!QueueHeldSamples()) {
    held_samples_.push_back(package);
  } else if (QueueSample(package)) {
    return true;
  }
  VRN_LOG(kError, "PodMan queue full, start:%d id:%s", started_.load(), obj_id_.c_str());
  CountException("kata_data_queue_full");
  return false;
}

bool PodMan::QueueSample(PackageRef package) {
  const bool room_left = (queued_bytes_ += package->BodySize()) <= kMaxQueuedBytes;
  // The reference travels with the item, until ReleaseItem.
  vrn::Package* item = package.release();
  const vrn::IWorker::PostResult result = worker_->Post(item);
  if (result == vrn::IWorker::PostResult::kRefused) {
    // The file cache shares the queue and can take its last place.
    VRN_LOG(kError, "PodMan ProcessSample push failed! id:%s", obj_id_.c_str());
    // Taking back what the worker never had frees no room, so it resumes nothing: that would only
    // queue the sample again, at once and forever.
    package = PackageRef::Adopt(item);
    queued_bytes_ -= package->BodySize();
    held_samples_.push_front(std::move(package));
  }
  return result == vrn::IWorker::PostResult::kAccepted && room_left;
}

bool PodMan::QueueHeldSamples() {
  while (!held_samples_.empty()) {
    PackageRef sample = std::move(held_samples_.front());
    held_samples_.pop_front();
    if (!QueueSample(std::move(sample))) return false;
  }
  return true;
}

bool PodMan::ProcessSampleLost(uint64_t count) {
  VRN_LOG(kError, "PodMan ProcessSampleLost lost count:%" PRIu64, count);
  const uint64_t now = vrn::CGetTickClock::GetClock();
  if (now - window_start_ > kLostWindowMs) {
    window_start_ = now;
    lost_count_ = 0;
  }
  lost_count_ += static_cast<int32_t>(std::min<uint64_t>(count, INT32_MAX - lost_count_));
  if (lost_count_ <= lost_limit_) return true;

  VRN_LOG(kError, "PodMan ProcessSampleLost suspend period:%d lost:%d pod_id:%s", suspend_period_,
          lost_count_, obj_id_.c_str());
  instance_->Suspend(int64_t{suspend_period_} * kMsPerSecond);
  CountException("kata_suspend");
  return false;
}

void PodMan::OnQueueReady() {
  if (!started_) return;
  VRN_LOG(kDebug, "PodMan OnQueueReady id:%s", obj_id_.c_str());
  auto task = vrn::NewTask<vrn::MemberRefFuncTask<PodMan>>(&PodMan::StartEbpfData, this);
  if (!PostTaskToMain(task)) {
    VRN_LOG(kWarn, "PodMan OnQueueReady push task failed! id:%s", obj_id_.c_str());
  }
}

void PodMan::StartEbpfData() {
  if (!started_) return;
  VRN_LOG(kDebug, "PodMan StartEbpfData id:%s", obj_id_.c_str());
  if (QueueHeldSamples()) instance_->EnableDataRead();
}

void PodMan::ProcessItem(void* item) {
  if (!started_) return;
  if (item == FileCache::kWorkItem) {
    file_cache_->ProcessFileEvent();
  } else {
    consumer_->ProcessData(*static_cast<vrn::Package*>(item));
  }
}

void PodMan::ReleaseItem(void* item) {
  if (item == FileCache::kWorkItem) return;
  const PackageRef package = PackageRef::Adopt(static_cast<vrn::Package*>(item));
  const int64_t before = queued_bytes_.fetch_sub(package->BodySize());
  if (before > kMaxQueuedBytes && before - package->BodySize() <= kMaxQueuedBytes) OnQueueReady();
}
