// Waiting in a test for something another thread or process brings about,
// instead of sleeping a guessed time: the condition is looked at every
// millisecond until it holds or the deadline passes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qn::test {

// Whether `holds` came true within `timeout`.
inline bool waitFor(const std::function<bool()>& holds,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qn::test
