/*
 * Polls a condition until it holds or the given seconds run out.
 */
#pragma once

#include <chrono>
#include <thread>

namespace morvel::e2e {

template <typename F>
bool eventually(F condition, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    // Tested after the condition, so even zero seconds tries it at least once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace morvel::e2e
