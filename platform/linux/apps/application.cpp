// The application object of the simulated Mac (NSApplication on a Mac).
#include <memory>

#include "platform/linux/apps/apps.h"

namespace morvel::linux_platform {

namespace {

// Linux has no application to activate, no Dock and no launch to finish:
// each primitive does nothing, and says so.
class LinuxApplication final : public Application {
 public:
  void setActivationPolicy(long) override {}
  void finishLaunching() override {}
  void activateIgnoringOtherApps(bool) override {}
};

}  // namespace

std::unique_ptr<Application> makeApplication() { return std::make_unique<LinuxApplication>(); }

}  // namespace morvel::linux_platform
