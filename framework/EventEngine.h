#pragma once

#include "framework/Task.h"

class Timer;

namespace vrn {

class Connection;

// The module's one event loop. Every socket event, timer callback and posted task runs on its
// thread, one at a time; the operations below may be called from any thread. No event is
// persistent: each fires once and must be armed again.
class EventEngine {
 public:
  enum class StartResult { kStarted = 0, kAlreadyStarted = -1, kFailed = -2 };
  enum IoFlags { kRead = 2, kWrite = 4 };

  virtual StartResult Start() = 0;
  // From a successful Start until Stop.
  virtual bool IsRunning() = 0;

  // These four answer 0 on success.
  virtual int EnableIO(int flags, Connection* connection) = 0;
  virtual int DisableIO(int flags, Connection* connection) = 0;
  virtual int SetTimer(Timer* timer, int milliseconds) = 0;
  virtual int CancelTimer(Timer* timer) = 0;

  // Frees what the engine keeps for the connection or the timer.
  virtual void ReleaseIO(Connection* connection) = 0;
  virtual void ReleaseTimer(Timer* timer) = 0;

  // Refuses the task when the loop is not running or its queue is full.
  virtual bool PostTask(TaskPtr& task) = 0;

  // Runs the tasks that wait and ends the thread, for good.
  virtual void Stop() = 0;

  virtual ~EventEngine() = default;
};

// Puts another engine behind GetEventEngine; null brings the real one back.
void SetEventEngineForTesting(EventEngine* engine);

}  // namespace vrn

vrn::EventEngine* GetEventEngine();

// Posts to the event loop, and counts a refusal.
bool PostTaskToMain(vrn::TaskPtr& task);
