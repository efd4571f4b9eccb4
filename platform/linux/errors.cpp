// The errors that the setup raises itself on the simulated Mac, with the
// Mac's texts (see posix_error.h).
#include <memory>

#include "platform/linux/files.h"
#include "platform/linux/posix_error.h"

namespace morvel::linux_platform {

namespace {

class LinuxErrors final : public Errors {
 public:
  Error posixError(int code) override { return posixDomainError(code); }
};

}  // namespace

std::unique_ptr<Errors> makeErrors() { return std::make_unique<LinuxErrors>(); }

}  // namespace morvel::linux_platform
