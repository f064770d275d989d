#pragma once

#include <optional>

#include "host/api/Configuration.h"
#include "src/PodCollectRuleMsgHandler.h"

// The module's ear for what concerns the whole node: the host's configuration notifications and the
// server's collect rules. Part of the module object; started and stopped on host threads.
class ConfMsgHandler final : public IConfMsgHandler {
 public:
  class Delegate {
   public:
    virtual void OnClientConfChanged() = 0;

   protected:
    ~Delegate() = default;
  };

  explicit ConfMsgHandler(Delegate* delegate) : delegate_(delegate) {}
  ~ConfMsgHandler() override { Stop(); }

  // False while the host has no configuration manager.
  bool Start();
  // When it returns, no notification is running.
  void Stop();

  void OnMsg() override;

 private:
  Delegate* const delegate_;
  std::optional<uint64_t> handle_;
  CPodCollectRuleMsgHandler collect_rules_;
};
