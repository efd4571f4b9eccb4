// Waiting for what another process does.
#pragma once

#include <chrono>
#include <functional>

namespace morvel::test_support {

// Asks `done` every 10 ms until it answers true or `limit` has passed;
// whether it answered true.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace morvel::test_support
