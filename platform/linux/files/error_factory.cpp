// The errors that the setup raises itself on the simulated Mac, with the
// Mac's texts (see posix_error.h).
#include <memory>

#include "platform/linux/files/files.h"
#include "platform/linux/files/posix_error.h"

namespace morvel::linux_platform {

namespace {

class LinuxErrorFactory final : public ErrorFactory {
 public:
  Error posixError(int code) override { return posixDomainError(code); }
};

}  // namespace

std::unique_ptr<ErrorFactory> makeErrorFactory() { return std::make_unique<LinuxErrorFactory>(); }

}  // namespace morvel::linux_platform
