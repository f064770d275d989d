/*
 * Connects the module to the host's configuration notices and the collect rules, and hands each
 * notice to the delegate. A set handle marks the started state, making repeated calls of Start or
 * Stop harmless.
 */
#include "src/ConfMsgHandler.h"

#include "host/api/Log.h"

bool ConfMsgHandler::Start() {
  if (handle_) return true;
  VRN_LOG_PLAIN(kDebug, "ConfMsgHandler Start...");
  CConfMsgHandlerMgr* manager = CConfMsgHandlerMgr::GetInstance();
  if (!manager) {
    VRN_LOG_PLAIN(kError, "ConfMsgHandler Start config object is not inited!");
    return false;
  }
  handle_ = manager->AddMsgHandler(this);
  collect_rules_.Register();
  return true;
}

void ConfMsgHandler::Stop() {
  if (!handle_) return;
  VRN_LOG_PLAIN(kDebug, "ConfMsgHandler Stop");
  collect_rules_.Unregister();
  // Without a manager nothing is removed, but the handle is still cleared.
  if (CConfMsgHandlerMgr* manager = CConfMsgHandlerMgr::GetInstance()) {
    manager->RemoveMsgHandler(*handle_);
  }
  handle_.reset();
}

void ConfMsgHandler::OnMsg() {
  VRN_LOG_PLAIN(kInfo, "ConfMsgHandler OnMsg");
  delegate_->OnClientConfChanged();
}
