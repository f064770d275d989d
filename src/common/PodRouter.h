#pragma once

#include <memory>
#include <string>

#include "src/common/GuestRequest.h"
#include "src/common/IPodDataContext.h"

// How the lower floors reach a pod by its object id, from any thread.

// True: the request's callback will be called exactly once, on the event loop. False: the loop
// refused it, and it is gone without a call.
bool StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request);

// Empty when no such pod has a configuration.
vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string& obj_id);

// What the two forward to: the module object.
class IPodRouter {
 public:
  // On the event loop. Completes the request or passes it on.
  virtual void StartPodRequest(const std::string& obj_id, std::unique_ptr<RequestBase> request) = 0;
  // On any thread.
  virtual vrn::scoped_refptr<IPodDataContext> GetPodDataContext(const std::string& obj_id) = 0;

 protected:
  ~IPodRouter() = default;
};

void InstallPodRouter(IPodRouter* router);
// On the event loop, if one runs. When it returns, no call into the router is running.
void WithdrawPodRouter();
