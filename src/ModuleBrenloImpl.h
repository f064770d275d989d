#pragma once

#include <atomic>
#include <memory>

#include "host/api/ModuleBase.h"
#include "src/ConfMsgHandler.h"
#include "src/PodsManager.h"
#include "src/common/PodRouter.h"
#include "src/file_upload/FileUpload.h"

// The plug-in as the host sees it. Once started it is driven by configuration notifications alone:
// `vexa_safe` switches pod monitoring on and off.
//
// Host threads create, start, notify and destroy it; the listener and the registry live on the
// event loop. The loop, the pool and the event pipeline are the process's, and outlive it;
// RemoveModule then ends the pipeline's threads, which the next module starts again.
class ModuleBrenloImpl final : public IModuleBase,
                               private ConfMsgHandler::Delegate,
                               private IPodSafeService::Delegate,
                               private IPodRouter {
 public:
  ModuleBrenloImpl();
  // Returns when every pod's "stop" has gone out and the upload thread has ended.
  ~ModuleBrenloImpl();

  int Init() override { return 1; }
  int Start() override;
  // Only ends the filter's reloading of its rules.
  int Stop() override;

 private:
  enum class FrameworkState { kNotTried = 0, kStarted = 1, kFailed = 2 };

  void OnClientConfChanged() override;
  // False when monitoring cannot be switched on.
  bool SwitchMonitoring(bool enable);
  bool InitBaseComponents();
  void ConfigureSender(const vrn::scoped_refptr<PodConfig>& config);
  void ConfigureUpload(const vrn::scoped_refptr<PodConfig>& config);

  // On the event loop.
  void StartPodMan();
  void StopPodMan();
  void StopListener();
  void OnNewPodInstance(std::unique_ptr<IPodInstance> instance) override;
  bool InitPipeline();
  void StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request) override;
  void LeaveEventLoop();

  vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string& obj_id) override;

  const vrn::scoped_refptr<PodTaskOrder> task_order_ = vrn::MakeRef<PodTaskOrder>();

  // The event loop's. The listener is the module's only until the first shim connects.
  vrn::scoped_ptr<IPodSafeService> listener_;
  vrn::scoped_ptr<PodsManager> registry_;
  std::atomic<PodsManager*> shared_registry_ = nullptr;  // the same, for other threads

  // The notifications'.
  bool enabled_ = false;
  FrameworkState framework_state_ = FrameworkState::kNotTried;
  vrn::scoped_ptr<FileUpload> upload_;

  // Keeps a starting pipeline from applying an older configuration over a newer one.
  vrn::CMutexUtil pipeline_config_lock_;

  ConfMsgHandler conf_handler_{this};
};
