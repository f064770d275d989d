#pragma once

#include <string>

#include "framework/UnixSocket.h"

// The channel on which a guest's probes send their packages (DataPackage.h); nothing is sent back.
// Its delegate owns it; event-loop thread.
class VexaDataConnection final : public vrn::USConnection {
 public:
  class Delegate {
   public:
    // False pauses reading until EnableRead(true). The package counts as delivered either way.
    virtual bool OnDataPackage(const vrn::scoped_refptr<vrn::Package>& package) = 0;
    // Not raised by this connection, which reports every end as a close.
    virtual void OnDataConnError(int error) = 0;
    virtual void OnDataConnClose() = 0;

   protected:
    ~Delegate() = default;
  };

  explicit VexaDataConnection(Delegate* delegate) : delegate_(delegate) {}

  // Connects and starts reading.
  [[nodiscard]] bool Init(const std::string& addr);

  int GetPackageBodySize(const char* head, int length) override;
  int OnPackage(const vrn::scoped_refptr<vrn::Package>& package) override;
  void OnDisconnect(int code) override;

 private:
  Delegate* const delegate_;
};
