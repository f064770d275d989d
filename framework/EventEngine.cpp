/*
 * Gives access to the one event engine, which tests can replace.
 */
#include "framework/EventEngine.h"

#include "framework/EventEngineImpl.h"
#include "host/api/Monitor.h"

namespace {

vrn::EventEngineImpl g_real_engine;
std::atomic<vrn::EventEngine*> g_engine = &g_real_engine;

}  // namespace

void vrn::SetEventEngineForTesting(EventEngine* engine) {
  g_engine = engine ? engine : &g_real_engine;
}

vrn::EventEngine* GetEventEngine() { return g_engine; }

bool PostTaskToMain(vrn::TaskPtr& task) {
  // When the real engine refuses, the task is not moved from and stays the caller's.
  if (GetEventEngine()->PostTask(task)) return true;
  CountException("kata_push_task_main");
  return false;
}
