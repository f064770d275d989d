#include "src/common/PodRouter.h"

#include "framework/EventEngine.h"
#include "host/api/Locks.h"
#include "host/api/Log.h"

namespace {

vrn::CReadWriteLockUtil g_lock;
IPodRouter* g_router GUARDED_BY(g_lock) = nullptr;

IPodRouter* CurrentRouter() {
  vrn::CReadLockUtil hold(g_lock);
  return g_router;
}

void CallStartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request) {
  // The router is withdrawn on this thread, so the call needs no lock.
  if (IPodRouter* router = CurrentRouter()) {
    router->StartPodRequest(obj_id, std::move(request));
  } else {
    CompleteRequest(std::move(request), kRequestNoRegistry);
  }
}

}  // namespace

bool StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request) {
  const int type = static_cast<int>(request->type);
  VRN_LOG(kDebug, "StartPodRequest pod:%s type:%d", obj_id.c_str(), type);
  auto task = vrn::NewTask<vrn::FuncTask2<std::string, std::unique_ptr<RequestBase>>>(
      CallStartPodRequest, obj_id, std::move(request));
  if (PostTaskToMain(task)) return true;
  VRN_LOG(kError, "StartPodRequest post failed, pod:%s type:%d", obj_id.c_str(), type);
  return false;
}

vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string& obj_id) {
  vrn::CReadLockUtil hold(g_lock);
  return g_router ? g_router->GetPodDataContext(obj_id) : nullptr;
}

void InstallPodRouter(IPodRouter* router) {
  vrn::CWriteLockUtil hold(g_lock);
  g_router = router;
}

void WithdrawPodRouter() { InstallPodRouter(nullptr); }
