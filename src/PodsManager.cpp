#include "src/PodsManager.h"

#include "framework/EventEngine.h"
#include "host/api/Log.h"
#include "host/api/Monitor.h"
#include "src/CRIClient.h"
#include "src/common/CurrentConfig.h"
#include "src/data/ContainerInfoManager.h"

namespace {

constexpr const char* kCriEndpoint = "unix:///var/run/containerd/containerd.sock";

}  // namespace

PodsManager::PodsManager(vrn::scoped_refptr<PodTaskOrder> task_order)
    : task_order_(std::move(task_order)),
      weak_self_(vrn::MakeRef<vrn::ObjectWeakRef<PodsManager>>(this)) {}

PodsManager::~PodsManager() {
  if (started_) Stop();
  weak_self_->clear();
}

bool PodsManager::Start(std::unique_ptr<IPodSafeService> listener,
                        std::unique_ptr<IPodInstance> instance) {
  if (started_) return true;
  VRN_LOG(kInfo, "PodsManager Start pod:%p...", static_cast<void*>(instance.get()));
  if (listener) {
    listener_ = std::move(listener);
    listener_->SetDelegate(this);
  } else if (!StartListener()) {
    VRN_LOG_PLAIN(kError, "PodsManager start failed!");
    return false;
  }

  heartbeat_ = vrn::MakeRef<PodsHeartBeat>();
  heartbeat_->Start();
  msg_handler_ = vrn::MakeRef<PodMsgHandler>(static_cast<PodMsgHandler::Delegate*>(this));
  msg_handler_->Register();
  if (instance) OnNewPodInstance(std::move(instance));
  if (auto* containers = CContainerInfoManager::GetInstance()) {
    containers->SetCRIClient(GetCRIClient());
  }
  started_ = true;
  return true;
}

void PodsManager::Stop() {
  VRN_LOG(kDebug, "PodsManager Stop status:%d", started_);
  if (!std::exchange(started_, false)) return;

  msg_handler_->Unregister();
  msg_handler_.reset();
  ClearPodDataContexts();
  pending_.clear();
  for (const auto& [obj_id, pod] : std::exchange(pods_, {})) pod->Stop();
  StopListener();
  heartbeat_->Stop();
  heartbeat_.reset();
}

bool PodsManager::StartListener() {
  listener_ = CreatePodSafeService(this);
  if (listener_->Start()) return true;
  VRN_LOG_PLAIN(kError, "Safe Service Start failed!");
  listener_.reset();
  return false;
}

void PodsManager::StopListener() {
  if (listener_) listener_->Stop();
  listener_.reset();
}

void PodsManager::CheckPodSafeService(bool enabled) {
  if (!enabled) return;
  auto task = vrn::NewClosureTask([registry = weak_self_] {
    if (registry->get()) registry->get()->CheckListener();
  });
  if (!PostTaskToMain(task)) {
    VRN_LOG_PLAIN(kError, "PodsManager CheckPodSafeService push task failed!");
  }
}

void PodsManager::CheckListener() {
  int error = 0;
  // A stopped registry could not supervise the pods that a new listener would bring.
  if (!started_ || (listener_ && listener_->CheckStatus(&error))) return;
  StopListener();
  VRN_LOG(kError, "PodSafeService status check failed ( errno : %d ), reset _pod_service", error);
  SetException("kata_pod_service_lasterr", error);
  StartListener();
}

void PodsManager::OnNewPodInstance(std::unique_ptr<IPodInstance> instance) {
  IPodInstance* key = instance.get();
  VRN_LOG(kDebug, "PodsManager OnNewPodInstance %p", static_cast<void*>(key));
  if (!instance->Init(this)) {
    VRN_LOG_PLAIN(kError, "PodsManager pod init error!");
    return;
  }
  VRN_LOG_PLAIN(kDebug, "PodsManager new pod instance created.");
  pending_[key] = std::move(instance);
}

IPodInstance::ReadyAnswer PodsManager::OnPodReady(IPodInstance* instance,
                                                  const IPodInstance::PodInfo& info) {
  const std::string& obj_id = info.obj_id;
  VRN_LOG(kDebug, "PodsManager OnPodReady, id:%s", obj_id.c_str());
  if (obj_id.empty()) {
    VRN_LOG(kError, "PodsManager pod id is empty, disable %p", static_cast<void*>(instance));
    return IPodInstance::ReadyAnswer::kDisable;
  }
  auto pending = pending_.extract(instance);
  if (!pending) {
    VRN_LOG(kError, "PodsManager pod stat error, id:%s", obj_id.c_str());
    return IPodInstance::ReadyAnswer::kRemove;
  }

  // The newer of two pods with one id stays. The older one's "stop" goes out first.
  RemovePod(obj_id);
  const auto pod = vrn::MakeRef<PodMan>(std::move(pending.mapped()),
                                        static_cast<PodMan::Delegate*>(this), task_order_);
  pod->Start(heartbeat_, info);
  pods_[obj_id] = pod;

  const auto config = GetCurrentConfig();
  if (config && config->GetBool(PodConfig::kNodeConfig) && !PostClientConfig(obj_id, config)) {
    VRN_LOG(kError, "PodsManager OnPodReady post conf task failed, pod id:%s", obj_id.c_str());
  }
  return IPodInstance::ReadyAnswer::kKeep;
}

vrn::scoped_refptr<ICRIClient> PodsManager::GetCRIClient() {
  if (!cri_client_) {
    VRN_LOG_PLAIN(kDebug, "PodsManager create cri client!");
    const auto client = vrn::MakeRef<CRIClient>();
    client->SetEndpoint(kCriEndpoint);
    cri_client_ = client;
  }
  return cri_client_;
}

void PodsManager::OnPodClose(IPodInstance* instance) {
  VRN_LOG(kDebug, "PodsManager OnPodClose, id:%s", instance->GetId().c_str());
  // It never had a data context: one under its id is that of another pod.
  pending_.erase(instance);
}

void PodsManager::OnPodManClose(PodMan* pod) {
  VRN_LOG(kDebug, "PodsManager OnPodManClose, id:%s", pod->obj_id().c_str());
  RemovePod(pod->obj_id());
}

void PodsManager::RemovePod(const std::string& obj_id) {
  const auto entry = pods_.extract(obj_id);
  if (!entry) return;
  RemovePodDataContext(obj_id);
  entry.mapped()->Stop();
}

bool PodsManager::StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request) {
  if (const auto pod = pods_.find(obj_id); pod != pods_.end()) {
    return pod->second->StartRequest(std::move(request));
  }
  if (started_) {
    VRN_LOG(kError, "PodsManager StartPodRequest failed, pod not found! id:%s", obj_id.c_str());
  } else {
    VRN_LOG(kError, "PodsManager StartPodRequest failed, not start! id:%s", obj_id.c_str());
  }
  CompleteRequest(std::move(request), kRequestPodNotFound);
  return false;
}

void PodsManager::RegisterPodDataContext(vrn::scoped_refptr<IPodDataContext> context) {
  if (!context) return;
  vrn::CWriteLockUtil hold(context_lock_);
  std::swap(contexts_[context->GetPodInfo().obj_id], context);
}

void PodsManager::RemovePodDataContext(const std::string& obj_id) {
  vrn::CWriteLockUtil hold(context_lock_);
  contexts_.erase(obj_id);
}

void PodsManager::ClearPodDataContexts() {
  decltype(contexts_) released_outside_the_lock;
  vrn::CWriteLockUtil hold(context_lock_);
  contexts_.swap(released_outside_the_lock);
}

vrn::scoped_refptr<IPodDataContext> PodsManager::GetPodDataContext(
    const std::string& obj_id) const {
  vrn::CReadLockUtil hold(context_lock_);
  const auto context = contexts_.find(obj_id);
  return context == contexts_.end() ? nullptr : context->second;
}

void PodsManager::OnPodMessage(const PodMsgHandler::PushRecord& record) {
  VRN_LOG(kDebug, "PodsManager OnPodMessage type:%s", record.type.c_str());
  if (record.type != "T_MSG_PUSH_CLIENT_CONF") return;
  const auto config = PodConfig::CreateFromClientConf(record.data);
  if (!config) {
    VRN_LOG_PLAIN(kError, "PodsManager OnPodMessage parse config message failed!");
  } else if (!PostClientConfig(record.obj_id, config)) {
    VRN_LOG(kError, "PodsManager OnPodMessage post conf task failed, pod id:%s",
            record.obj_id.c_str());
  }
}

bool PodsManager::PostClientConfig(const std::string& obj_id,
                                   const vrn::scoped_refptr<PodConfig>& config) {
  auto task = vrn::NewTask<vrn::FuncTask3<WeakRef, std::string, vrn::scoped_refptr<PodConfig>>>(
      TaskClientConfig, weak_self_, obj_id, config);
  return PostTaskToMain(task);
}

void PodsManager::TaskClientConfig(const WeakRef& registry, const std::string& obj_id,
                                   const vrn::scoped_refptr<PodConfig>& config) {
  VRN_LOG(kDebug, "PodsManager TaskClientConfig %s", obj_id.c_str());
  if (registry->get()) return registry->get()->OnClientConfig(obj_id, config);
  VRN_LOG_PLAIN(kError, "TaskClientConfig obj not found!");
}

void PodsManager::OnClientConfig(const std::string& obj_id,
                                 const vrn::scoped_refptr<PodConfig>& config) {
  if (const auto pod = pods_.find(obj_id); pod != pods_.end()) {
    return pod->second->OnPodConfig(config);
  }
  VRN_LOG(kError, "PodsManager OnClientConfig pod not found, id:%s", obj_id.c_str());
  CountException("kata_config_not_match");
}
