#pragma once

#include <memory>
#include <string>

#include "framework/UnixSocket.h"
#include "src/Vexa/IPodSafeService.h"

class VexaPodSafeService;

// The listening socket of one VexaPodSafeService, which owns it. It turns away every peer but the
// shim, unless the configuration says otherwise.
class VexaUSServer final : public vrn::USServer {
 public:
  explicit VexaUSServer(VexaPodSafeService* service) : service_(service) {}

  void OnAccept(vrn::ScopedFd fd) override;
  void OnAcceptError(int fd, int error) override;

 private:
  VexaPodSafeService* const service_;
};

// Makes a pod instance of each connection that its server accepts.
class VexaPodSafeService final : public IPodSafeService {
 public:
  explicit VexaPodSafeService(Delegate* delegate) : delegate_(delegate) {}

  bool Start() override;
  void Stop() override;
  void SetDelegate(Delegate* delegate) override { delegate_ = delegate; }
  bool CheckStatus(int* error) override;

  void OnAccept(vrn::ScopedFd fd);

 private:
  Delegate* delegate_;
  std::unique_ptr<VexaUSServer> server_;  // null while stopped
};
