#pragma once

#include <map>
#include <memory>
#include <string>

#include "src/PodMan.h"
#include "src/PodMsgHandler.h"
#include "src/Vexa/IPodSafeService.h"

// The registry of the node's pods, by object id. It can be stopped and started again.
//
// The module owns it. It belongs to the event loop, its destruction included, except where an
// operation says otherwise.
class PodsManager final : public IPodSafeService::Delegate,
                          private IPodInstance::ReadyDelegate,
                          private PodMan::Delegate,
                          private PodMsgHandler::Delegate {
 public:
  explicit PodsManager(vrn::scoped_refptr<PodTaskOrder> task_order);
  ~PodsManager();

  // Takes over a running listener and its first instance; without them it starts a listener of its
  // own, and fails when that does.
  bool Start(std::unique_ptr<IPodSafeService> listener, std::unique_ptr<IPodInstance> instance);
  // Ends every pod.
  void Stop();

  // Completes the request exactly once, whatever it answers.
  bool StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request);
  // Any thread.
  vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string& obj_id) const;
  // Any thread: has the event loop replace a listener that shims can no longer reach.
  void CheckPodSafeService(bool enabled);

  void OnNewPodInstance(std::unique_ptr<IPodInstance> instance) override;

 private:
  using WeakRef = vrn::scoped_refptr<vrn::ObjectWeakRef<PodsManager>>;

  bool StartListener();
  void StopListener();
  void CheckListener();

  IPodInstance::ReadyAnswer OnPodReady(IPodInstance* instance,
                                       const IPodInstance::PodInfo& info) override;
  vrn::scoped_refptr<ICRIClient> GetCRIClient() override;
  void OnPodClose(IPodInstance* instance) override;
  void OnPodManClose(PodMan* pod) override;
  void RemovePod(const std::string& obj_id);

  void RegisterPodDataContext(vrn::scoped_refptr<IPodDataContext> context) override;
  void RemovePodDataContext(const std::string& obj_id);
  void ClearPodDataContexts();

  // On a host thread.
  void OnPodMessage(const PodMsgHandler::PushRecord& record) override;
  bool PostClientConfig(const std::string& obj_id, const vrn::scoped_refptr<PodConfig>& config);
  static void TaskClientConfig(const WeakRef& registry, const std::string& obj_id,
                               const vrn::scoped_refptr<PodConfig>& config);
  void OnClientConfig(const std::string& obj_id, const vrn::scoped_refptr<PodConfig>& config);

  const vrn::scoped_refptr<PodTaskOrder> task_order_;
  const WeakRef weak_self_;

  bool started_ = false;
  std::map<IPodInstance*, std::unique_ptr<IPodInstance>> pending_;  // not ready yet
  std::map<std::string, vrn::scoped_refptr<PodMan>> pods_;
  std::unique_ptr<IPodSafeService> listener_;
  vrn::scoped_refptr<PodsHeartBeat> heartbeat_;
  vrn::scoped_refptr<ICRIClient> cri_client_;
  vrn::scoped_refptr<PodMsgHandler> msg_handler_;

  mutable vrn::CReadWriteLockUtil context_lock_;
  std::map<std::string, vrn::scoped_refptr<IPodDataContext>> contexts_ GUARDED_BY(context_lock_);
};
