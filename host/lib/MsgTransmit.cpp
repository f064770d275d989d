#include "host/api/MsgTransmit.h"

#include "host/lib/Shared.h"
#include "host/lib/StandIn.h"

namespace {

class Channel final : public IMsgTransmit {
 public:
  using Route = std::pair<std::string, IProtocolHandler*>;

  bool RegisterHandler(std::string_view type, IProtocolHandler* handler) override {
    routes.Add(Route(type, handler));
    return true;
  }

  void UnregisterHandler(std::string_view type, IProtocolHandler* handler) override {
    routes.Remove(Route(type, handler));
  }

  bool Send(std::string_view type, std::string_view payload, std::string_view trace_id,
            MsgPriority priority, int flags) override {
    return SendWithObjId(type, payload, "", trace_id, priority, flags);
  }

  bool SendWithObjId(std::string_view type, std::string_view payload, std::string_view obj_id,
                     std::string_view trace_id, MsgPriority priority, int /*flags*/) override {
    const standin::MessageSink send = sink.Get();
    return send && send({std::string(type), std::string(obj_id), std::string(trace_id), priority,
                         std::string(payload)});
  }

  standin::Callbacks<Route> routes;
  standin::Guarded<standin::MessageSink> sink;
};

Channel& TheChannel() { return standin::Immortal<Channel>(); }

}  // namespace

IMsgTransmit* GetMsgTransmitInstance() { return TheChannel().sink.Get() ? &TheChannel() : nullptr; }

void standin::SetMessageSink(MessageSink sink) { TheChannel().sink.Set(std::move(sink)); }

bool standin::DeliverMessage(std::string_view type, const std::string& body) {
  return TheChannel().routes.CallIf(
             [&](const Channel::Route& route) { return route.first == type; },
             [&](const Channel::Route& route) { route.second->handler(body); }) > 0;
}
