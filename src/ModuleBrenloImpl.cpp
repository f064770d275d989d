#include "src/ModuleBrenloImpl.h"

#include <future>

#include "framework/EventEngine.h"
#include "framework/ThreadPool.h"
#include "host/api/Log.h"
#include "host/api/ToolUtil.h"
#include "src/common/ContainerRoot.h"
#include "src/common/CurrentConfig.h"
#include "src/common/LoaderGate.h"
#include "src/data/DataFilter/ProcFilter.h"
#include "src/data/DataProcComponents.h"
#include "src/data/PodDataSender.h"

namespace {

constexpr int kRepostDelayMs = 10;

// For a task that must run. A loop that is only busy gets it as soon as there is room, because the
// task touches what the loop is working on. Without a loop it runs here.
void RunWithoutFail(vrn::TaskPtr task) {
  vrn::EventEngine* engine = GetEventEngine();
  while (engine->IsRunning()) {
    if (engine->PostTask(task)) return;
    vrn::CToolUtil::msleep(kRepostDelayMs);
  }
  task->Run();
}

bool StartFramework() {
  // A module that was removed has left both running.
  if (GetEventEngine()->Start() == vrn::EventEngine::StartResult::kFailed) {
    VRN_LOG_PLAIN(kError, "InitBaseComponents init event engine failed!");
    return false;
  }
  if (!GetThreadPool()->Start()) {
    VRN_LOG_PLAIN(kError, "InitBaseComponents init thread pool failed!");
    return false;
  }
  return true;
}

}  // namespace

ModuleBrenloImpl::ModuleBrenloImpl() {
  OpenLoaderGate();
  InstallPodRouter(this);
}

ModuleBrenloImpl::~ModuleBrenloImpl() {
  // First, so that no notification switches anything on again.
  conf_handler_.Stop();

  std::packaged_task<void()> leave([this] { LeaveEventLoop(); });
  const std::future<void> left = leave.get_future();
  RunWithoutFail(vrn::NewClosureTask(std::move(leave)));
  left.wait();

  task_order_->Finish();
  if (upload_) upload_->Uninit();
  CloseLoaderGate();
}

void ModuleBrenloImpl::LeaveEventLoop() {
  StopPodMan();
  WithdrawPodRouter();
  shared_registry_ = nullptr;
  registry_.reset();
}

int ModuleBrenloImpl::Start() {
  VRN_LOG_PLAIN(kInfo, "ModuleBrenlo start...");
  if (conf_handler_.Start()) return 1;
  VRN_LOG_PLAIN(kError, "ModuleBrenloImpl StartWork conf register failed!");
  return 0;
}

int ModuleBrenloImpl::Stop() {
  VRN_LOG_PLAIN(kInfo, "ModuleBrenlo stop");
  if (auto* filter = kata::CProcFilter::GetInstance()) filter->Stop();
  return 1;
}

void ModuleBrenloImpl::OnClientConfChanged() {
  const auto config = PodConfig::CreateFromSwitches();
  SetCurrentConfig(config);
  const bool enable = config->GetBool(PodConfig::kVexaSafe);
  VRN_LOG(kInfo, "ModuleBrenloImpl OnClientConfChanged enable:%d", enable);

  if (enable != enabled_) {
    if (!SwitchMonitoring(enable)) return;
  } else if (PodsManager* registry = shared_registry_) {
    registry->CheckPodSafeService(enable);
  }
  SetContainerRootPattern(config->GetString(PodConfig::kContainerRoot));
  ConfigureSender(config);
  ConfigureUpload(config);
}

bool ModuleBrenloImpl::SwitchMonitoring(bool enable) {
  if (enable && !InitBaseComponents()) {
    VRN_LOG_PLAIN(kError, "ModuleBrenloImpl StartWork init basic components failed!");
    return false;
  }
  auto task = vrn::NewTask<vrn::MemberFuncTask<ModuleBrenloImpl>>(
      enable ? &ModuleBrenloImpl::StartPodMan : &ModuleBrenloImpl::StopPodMan, this);
  if (!PostTaskToMain(task)) {
    VRN_LOG_PLAIN(kError, "ModuleBrenloImpl OnClientConfChanged push task failed!");
    RunWithoutFail(std::move(task));
  }
  enabled_ = enable;
  return true;
}

bool ModuleBrenloImpl::InitBaseComponents() {
  if (framework_state_ == FrameworkState::kNotTried) {
    VRN_LOG_PLAIN(kInfo, "ModuleBrenloImpl InitBaseComponents");
    const bool started = StartFramework();
    if (!started) VRN_LOG_PLAIN(kError, "ModuleBrenloImpl failed!");
    framework_state_ = started ? FrameworkState::kStarted : FrameworkState::kFailed;
  }
  return framework_state_ == FrameworkState::kStarted;
}

void ModuleBrenloImpl::ConfigureSender(const vrn::scoped_refptr<PodConfig>& config) {
  vrn::CMutexLockUtil hold(pipeline_config_lock_);
  if (auto* sender = PodDataSender::GetInstance()) sender->OnConfigChanged(config);
}

void ModuleBrenloImpl::ConfigureUpload(const vrn::scoped_refptr<PodConfig>& config) {
  if (upload_) {
    upload_->OnConfigChanged(config);
  } else if (enabled_) {
    upload_ = std::make_unique<FileUpload>();
    upload_->Init(config);
  }
}

void ModuleBrenloImpl::StartPodMan() {
  VRN_LOG_PLAIN(kInfo, "ModuleBrenloImpl StartPodMan");
  if (registry_) {
    VRN_LOG_PLAIN(kDebug, "ModuleBrenloImpl StartPodMan start pod man!");
    if (!registry_->Start(nullptr, nullptr)) {
      VRN_LOG_PLAIN(kError, "ModuleBrenloImpl StartPodMan failed!");
    }
  } else if (!listener_) {
    VRN_LOG_PLAIN(kDebug, "ModuleBrenloImpl StartPodMan create pod safe service!");
    listener_ = CreatePodSafeService(this);
    if (!listener_->Start()) {
      VRN_LOG_PLAIN(kError, "ModuleBrenloImpl StartPodMan start pod service failed!");
      listener_.reset();
    }
  }
}

void ModuleBrenloImpl::StopPodMan() {
  VRN_LOG_PLAIN(kInfo, "ModuleBrenloImpl StopPodMan");
  StopListener();
  if (registry_) registry_->Stop();
}

void ModuleBrenloImpl::StopListener() {
  if (listener_) listener_->Stop();
  listener_.reset();
}

void ModuleBrenloImpl::OnNewPodInstance(std::unique_ptr<IPodInstance> instance) {
  VRN_LOG_PLAIN(kInfo, "ModuleBrenloImpl OnNewPodInstance first conn");
  if (!InitPipeline()) {
    VRN_LOG_PLAIN(kError, "ModuleBrenloImpl init data proc components failed!");
    return StopListener();
  }
  registry_ = std::make_unique<PodsManager>(task_order_);
  shared_registry_ = registry_.get();
  registry_->Start(std::move(listener_), std::move(instance));
}

bool ModuleBrenloImpl::InitPipeline() {
  vrn::CMutexLockUtil hold(pipeline_config_lock_);
  return InitDataProcComponents();
}

void ModuleBrenloImpl::StartPodRequest(const std::string& obj_id,
                                       std::unique_ptr<RequestBase> request) {
  VRN_LOG(kDebug, "ModuleBrenloImpl StartPodRequest pod:%s type:%d", obj_id.c_str(),
          static_cast<int>(request->type));
  if (registry_) {
    registry_->StartPodRequest(obj_id, std::move(request));
  } else {
    VRN_LOG_PLAIN(kError, "ModuleBrenloImpl StartPodRequest pod manager is null!");
    CompleteRequest(std::move(request), kRequestNoRegistry);
  }
}

vrn::scoped_refptr<IPodDataContext> ModuleBrenloImpl::GetPodDataContext(const std::string& obj_id) {
  const PodsManager* registry = shared_registry_;
  return registry ? registry->GetPodDataContext(obj_id) : nullptr;
}
