#include "framework/Timer.h"

#include "framework/EventEngine.h"

Timer::~Timer() {
  retired_ = true;
  GetEventEngine()->ReleaseTimer(this);
}

bool Timer::Start(int milliseconds, intptr_t argument) {
  if (milliseconds < 1 || retired_) return false;
  argument_ = argument;
  return GetEventEngine()->SetTimer(this, milliseconds) == 0;
}

void Timer::Stop() { GetEventEngine()->CancelTimer(this); }
