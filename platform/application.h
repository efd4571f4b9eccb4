// The process's application object (NSApplication sharedApplication).
// Abstract so that the run can be exercised without a window server.
#pragma once

namespace morvel {

class Application {
 public:
  virtual ~Application() = default;

  // NSApplicationActivationPolicyRegular: an ordinary app with a Dock icon.
  static constexpr long kActivationPolicyRegular = 0;

  // Sets the activation policy; what the platform answers is not needed.
  virtual void setActivationPolicy(long policy) = 0;
  // Completes the launch without entering the event loop.
  virtual void finishLaunching() = 0;
  // Brings the process to the front.
  virtual void activateIgnoringOtherApps(bool flag) = 0;
};

}  // namespace morvel
