// Extended-attribute removal of the simulated Mac: removexattr(2) with
// macOS names and numbers (see files.h).
#include <sys/xattr.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/linux/files/files.h"
#include "platform/linux/files/posix_error.h"

namespace morvel::linux_platform {

namespace {

constexpr int kNoFollowOption = 1;  // macOS XATTR_NOFOLLOW

class LinuxExtendedAttributes final : public ExtendedAttributes {
 public:
  int removeAttribute(const std::string& path, const std::string& name, int options) override {
    const std::string linuxName = "user." + name;
    const int result = (options & kNoFollowOption) != 0
                           ? ::lremovexattr(path.c_str(), linuxName.c_str())
                           : ::removexattr(path.c_str(), linuxName.c_str());
    return result == 0 ? 0 : macErrnoFromLinux(errno);
  }
};

}  // namespace

std::unique_ptr<ExtendedAttributes> makeExtendedAttributes() {
  return std::make_unique<LinuxExtendedAttributes>();
}

}  // namespace morvel::linux_platform
