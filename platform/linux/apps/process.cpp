// The end of the process of the simulated Mac.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "platform/linux/apps/apps.h"

namespace morvel::linux_platform {

namespace {

class LinuxProcess final : public Process {
 public:
  [[noreturn]] void exit(int status) override { flushAndExit(status); }
};

}  // namespace

std::unique_ptr<Process> makeProcess() { return std::make_unique<LinuxProcess>(); }

void flushAndExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace morvel::linux_platform
