/*
 * Polls a condition against a steady clock, so that changes of the system time don't stretch or
 * cut the wait.
 */
#include "tests/support/eventually.h"

#include <thread>

namespace morvel::test_support {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Asked before the clock is read, so even a zero limit gets one try.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace morvel::test_support
