/*
 * Creates, starts, stops and frees the singletons of the event pipeline. Creation is separate from
 * starting, so each part finds the others in place when it starts, and stopping is separate from
 * freeing, so no thread is left to use a freed part.
 */
#include "src/data/DataProcComponents.h"

#include "host/api/Log.h"
#include "src/common/CurrentConfig.h"
#include "src/data/ContainerInfoManager.h"
#include "src/data/DataFilter/ProcFilter.h"
#include "src/data/DataFilter/ProcFilterHashMap.h"
#include "src/data/GuestOSUserNameManager.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcFileEvent.h"
#include "src/data/PodProcInfoMan.h"

namespace {

template <class... Singletons>
struct Components {
  // Goes through the list from left to right and keeps an instance that exists, which lets a
  // failed start be repeated.
  static void CreateMissing() {
    ((Singletons::GetInstance() || Singletons::CreateInstance()), ...);
  }
  // Once the threads have ended, no part needs another.
  static void Release() { (Singletons::Release(), ...); }
};

using Pipeline =
    Components<PodDataSender, PodProcInfoMan, CContainerInfoManager, CGuestOSUserNameManager,
               PodProcFileEvent, kata::CProcFilter, kata::CProcFilterHashMap>;

bool Failed(const std::string& component) {
  VRN_LOG_PLAIN(kError, "InitDataProcComponents " + component + " failed!");
  return false;
}

}  // namespace

bool InitDataProcComponents(Stepping stepping) {
  VRN_LOG_PLAIN(kDebug, "InitDataProcComponents...");
  Pipeline::CreateMissing();
  if (!PodDataSender::GetInstance()->Init(GetCurrentConfig(), stepping)) {
    return Failed("PodDataSender");
  }
  if (!kata::CProcFilter::GetInstance()->Init()) return Failed("CProcFilter");
  if (!PodProcFileEvent::GetInstance()->Start(stepping)) return Failed("PodProcFileEvent");
  return true;
}

// Each part is looked up first, because this may run before any was created or after all were
// released.
void StopDataProcThreads() {
  // A pass can hold hundreds of queries, and each can take seconds.
  if (auto* containers = CContainerInfoManager::GetInstance()) containers->SetCRIClient(nullptr);
  if (auto* aggregator = PodProcFileEvent::GetInstance()) aggregator->Stop();
  if (auto* sender = PodDataSender::GetInstance()) sender->Stop();
}

void ReleaseDataProcComponents() {
  // Repeated here so that freeing does not depend on an earlier call.
  StopDataProcThreads();
  Pipeline::Release();
}
