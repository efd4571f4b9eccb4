// Extended attributes whose removal fails for the names it is told, for
// fault tests of the whole setup.
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/linux/fault_hook.h"
#include "platform/linux/posix_error.h"

namespace morvel::linux_platform {

namespace {

class FaultyExtendedAttributes final : public ExtendedAttributes {
 public:
  FaultyExtendedAttributes(std::unique_ptr<ExtendedAttributes> target,
                           std::set<std::string> failingNames)
      : target_(std::move(target)), failingNames_(std::move(failingNames)) {}

  int removeAttribute(const std::string& path, const std::string& name, int options) override {
    if (failingNames_.count(name) != 0) return macErrnoFromLinux(EIO);
    return target_->removeAttribute(path, name, options);
  }

 private:
  const std::unique_ptr<ExtendedAttributes> target_;
  const std::set<std::string> failingNames_;  // macOS names
};

}  // namespace

std::unique_ptr<ExtendedAttributes> makeFaultyExtendedAttributes(
    std::unique_ptr<ExtendedAttributes> target, const FileFaults& faults) {
  if (faults.failingAttributeRemovals.empty()) return target;
  return std::make_unique<FaultyExtendedAttributes>(std::move(target),
                                                    faults.failingAttributeRemovals);
}

}  // namespace morvel::linux_platform
