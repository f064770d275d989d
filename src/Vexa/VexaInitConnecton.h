#pragma once

#include <string_view>

#include "framework/UnixSocket.h"

// The shim's connection. The shim names the pod's control socket on it and keeps it open for as
// long as the pod lives; nothing is sent back. Its delegate owns it; event-loop thread.
class VexaInitConnecton final : public vrn::USConnection {
 public:
  class Delegate {
   public:
    virtual void OnInitConnRecv(std::string_view ctrl_addr) = 0;
    virtual void OnInitConnClose() = 0;

   protected:
    ~Delegate() = default;
  };

  VexaInitConnecton(vrn::ScopedFd fd, Delegate* delegate)
      : USConnection(std::move(fd)), delegate_(delegate) {}

  // Starts reading.
  [[nodiscard]] bool Init();

  int GetPackageBodySize(const char* head, int length) override;
  int OnPackage(const vrn::scoped_refptr<vrn::Package>& package) override;
  void OnDisconnect(int code) override;

 private:
  Delegate* const delegate_;
};
