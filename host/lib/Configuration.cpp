#include "host/api/Configuration.h"

#include <atomic>

#include "host/lib/Shared.h"
#include "host/lib/StandIn.h"

namespace {

struct Configuration {
  std::atomic<bool> manager_present = true;
  standin::Callbacks<uint64_t> handles;

  vrn::CMutexUtil lock;
  // A handle is an index into this list; entries are not reused.
  std::vector<IConfMsgHandler*> handlers GUARDED_BY(lock);
  standin::Switches switches GUARDED_BY(lock);
};

Configuration& State() { return standin::Immortal<Configuration>(); }

IConfMsgHandler* HandlerOf(uint64_t handle) {
  Configuration& state = State();
  vrn::CMutexLockUtil hold(state.lock);
  return state.handlers[handle];
}

}  // namespace

CConfMsgHandlerMgr* CConfMsgHandlerMgr::GetInstance() {
  return State().manager_present ? &standin::Immortal<CConfMsgHandlerMgr>() : nullptr;
}

uint64_t CConfMsgHandlerMgr::AddMsgHandler(IConfMsgHandler* handler) {
  Configuration& state = State();
  vrn::CMutexLockUtil hold(state.lock);
  const uint64_t handle = state.handlers.size();
  state.handlers.push_back(handler);
  state.handles.Add(handle);
  return handle;
}

void CConfMsgHandlerMgr::RemoveMsgHandler(uint64_t handle) { State().handles.Remove(handle); }

CTarselControl* CTarselControl::GetInstance() { return &standin::Immortal<CTarselControl>(); }

bool CTarselControl::GetSwitchByKey(const std::string& key, std::string* text) const {
  Configuration& state = State();
  vrn::CMutexLockUtil hold(state.lock);
  const auto found = state.switches.find(key);
  if (found == state.switches.end()) return false;
  *text = found->second;
  return true;
}

void standin::SetSwitches(const Switches& switches) {
  Configuration& state = State();
  vrn::CMutexLockUtil hold(state.lock);
  for (const auto& [key, text] : switches) state.switches[key] = text;
}

void standin::NotifyConfigChanged() {
  State().handles.CallAll([](uint64_t handle) { HandlerOf(handle)->OnMsg(); });
}

void standin::SetConfigManagerPresent(bool present) { State().manager_present = present; }
