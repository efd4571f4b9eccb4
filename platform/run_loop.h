// Wall-clock time and the main thread's run loop (NSDate, NSRunLoop).
// Abstract so that the update wait can be tested with a fake clock.
#pragma once

namespace morvel {

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // The current date, in seconds since a fixed reference date.
  virtual double now() = 0;
  // Runs the current run loop until `date` (a value of now()), serving what
  // the platform delivers to it meanwhile.
  virtual void runUntilDate(double date) = 0;
};

}  // namespace morvel
