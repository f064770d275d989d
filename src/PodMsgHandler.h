#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <string>

#include "framework/RefCounted.h"
#include "host/api/MsgTransmit.h"

// Receives the configurations that the server pushes for single pods, on host threads. The pod
// registry has one while it is started.
class PodMsgHandler final : public vrn::RefCounted, public IProtocolHandler {
 public:
  // Refers to the parsed message, and so lasts for one delivery.
  struct PushRecord {
    std::string type;
    std::string obj_id;
    const rapidjson::Value& data;  // a text or an object
  };

  class Delegate {
   public:
    virtual void OnPodMessage(const PushRecord& record) = 0;

   protected:
    ~Delegate() = default;
  };

  explicit PodMsgHandler(Delegate* delegate) : delegate_(delegate) {}
  ~PodMsgHandler() override { Unregister(); }

  void Register();
  // When it returns, no delivery is running.
  void Unregister();

  void handler(const std::string& body) override;

 private:
  static std::optional<PushRecord> ParseMessage(const std::string& body,
                                                rapidjson::Document* document);

  Delegate* const delegate_;
  bool registered_ = false;
};
