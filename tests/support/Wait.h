#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Far longer than anything takes on a busy machine; only a failing test waits it out.
inline constexpr std::chrono::seconds kPatience{30};

// Waits in real time for what another thread does. False when the deadline passes first.
[[nodiscard]] inline bool WaitUntil(const std::function<bool()>& condition,
                                    std::chrono::seconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
