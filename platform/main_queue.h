// The main dispatch queue. Abstract so that tests decide when it is served.
#pragma once

#include <functional>

namespace morvel {

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // dispatch_async on the main queue: `block` runs once, on the main thread,
  // the next time the main thread serves the queue (never inside this call).
  virtual void dispatchAsync(std::function<void()> block) = 0;
};

}  // namespace morvel
