// A plug-in that tells the server whatever its host does to it.

#include <string>

#include "host/api/Configuration.h"
#include "host/api/Log.h"
#include "host/api/ModuleBase.h"
#include "host/api/Monitor.h"
#include "host/api/MsgTransmit.h"

namespace {

int Tell(const std::string& step) {
  return GetMsgTransmitInstance()->Send("STEP", '"' + step + '"', "", MsgPriority::kHigh, 0);
}

class EchoModule final : public IModuleBase,
                         IConfMsgHandler,
                         IProtocolHandler,
                         IMtInfo,
                         IMonitorInfo {
 public:
  ~EchoModule() override { Tell("unloaded"); }

  int Init() override { return Tell("init"); }
  int Start() override {
    CConfMsgHandlerMgr::GetInstance()->AddMsgHandler(this);
    GetMsgTransmitInstance()->RegisterHandler("ECHO", this);
    CMtIntf::RegMtInfoCallback(this);
    CMonitor::GetInstance()->AddMonitorPoint(this);
    VRN_LOG_PLAIN(kInfo, "started");
    return Tell("start");
  }
  int Stop() override { return Tell("stop"); }

 private:
  void OnMsg() override {
    std::string a, b;
    CTarselControl::GetInstance()->GetSwitchByKey("a", &a);
    CTarselControl::GetInstance()->GetSwitchByKey("b", &b);
    Tell("a=" + a + " b=" + b);
  }
  void handler(const std::string& body) override {
    CountException("echoes");
    GetMsgTransmitInstance()->SendWithObjId("ECHO", body, "o\"1", "t1", MsgPriority::kNormal, 0);
  }
  bool GetMtInfo(Metrics* metrics) override { return metrics->emplace("size", "7").second; }
  std::string GetMonitorInfo() override { return "well"; }
};

EchoModule g_module;

}  // namespace

extern "C" IModuleBase* GetModuleBase() { return &g_module; }
extern "C" void RemoveModule() { Tell("removed"); }
