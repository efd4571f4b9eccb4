// Ending the process (the C library's exit). Abstract so that tests can
// observe every end of the run without ending the test binary.
#pragma once

namespace morvel {

class Process {
 public:
  virtual ~Process() = default;
  // Ends the process at once with `status`. Never returns (a fake may throw).
  [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace morvel
