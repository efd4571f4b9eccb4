// The screen list of the simulated Mac: one primary screen, always.
#include <memory>

#include "platform/linux/desktop/desktop.h"

namespace morvel::linux_platform {

namespace {

class LinuxScreens final : public Screens {
 public:
  std::vector<Rect> visibleFrames() override { return {kPrimaryVisibleFrame}; }
};

}  // namespace

std::unique_ptr<Screens> makeScreens() { return std::make_unique<LinuxScreens>(); }

}  // namespace morvel::linux_platform
