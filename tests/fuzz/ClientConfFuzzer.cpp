// The server's configuration for one pod. One that is usable is pushed while that pod is busy.

#include "src/PodMsgHandler.h"
#include "src/common/PodConfig.h"
#include "tests/fuzz/FuzzHost.h"
#include "tests/fuzz/FuzzNode.h"

namespace {

struct Screen final : PodMsgHandler::Delegate {
  void OnPodMessage(const PodMsgHandler::PushRecord& record) override {
    const auto config = PodConfig::CreateFromClientConf(record.data);
    configures_subject = config && record.obj_id == Scenario::kSubjectId;
  }

  bool configures_subject = false;
};

}  // namespace

void FuzzOne(std::string_view input) {
  const std::string push(input);
  Screen screen;
  vrn::MakeRef<PodMsgHandler>(&screen)->handler(push);
  if (screen.configures_subject) Play({.push = push});
}
