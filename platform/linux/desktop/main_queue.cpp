// The main dispatch queue of the simulated Mac: blocks wait until the main
// thread serves the queue, in a modal run of an alert or in the run loop.
#include <memory>
#include <utility>

#include "platform/linux/desktop/desktop.h"

namespace morvel::linux_platform {

namespace {

class LinuxMainQueue final : public MainQueue {
 public:
  explicit LinuxMainQueue(std::shared_ptr<PendingBlocks> blocks) : blocks_(std::move(blocks)) {}
  void dispatchAsync(std::function<void()> block) override { blocks_->push(std::move(block)); }

 private:
  std::shared_ptr<PendingBlocks> blocks_;
};

}  // namespace

std::unique_ptr<MainQueue> makeMainQueue(std::shared_ptr<PendingBlocks> blocks) {
  return std::make_unique<LinuxMainQueue>(std::move(blocks));
}

}  // namespace morvel::linux_platform
