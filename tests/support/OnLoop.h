#pragma once

#include <future>
#include <stdexcept>

#include "framework/EventEngine.h"

// Runs the closure on the real event loop, waits for it and answers its result.
template <class Closure>
auto OnLoop(Closure closure) {
  std::packaged_task<decltype(closure())()> call(std::move(closure));
  auto result = call.get_future();
  auto task = vrn::NewClosureTask(std::move(call));
  if (!GetEventEngine()->PostTask(task)) throw std::runtime_error("the event loop refused a task");
  return result.get();
}
