#pragma once

#include <memory>

#include "src/Vexa/IPodInstance.h"

// The socket on which the sandbox runtime's shim connects, once for each pod that it starts. It has
// one owner and belongs to the event-loop thread.
class IPodSafeService {
 public:
  class Delegate {
   public:
    // The instance is not initialised yet. The delegate may stop or destroy the service here.
    virtual void OnNewPodInstance(std::unique_ptr<IPodInstance> instance) = 0;

   protected:
    ~Delegate() = default;
  };

  virtual ~IPodSafeService() = default;

  // Listens at the path of the current configuration, whoever had it before.
  [[nodiscard]] virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual void SetDelegate(Delegate* delegate) = 0;
  // Whether shims can still connect. `*error` receives the error number, or 0 when there is none.
  virtual bool CheckStatus(int* error) = 0;
};

// A service that does not listen yet.
std::unique_ptr<IPodSafeService> CreatePodSafeService(IPodSafeService::Delegate* delegate);
