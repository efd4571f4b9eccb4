/*
 * Reads a file's whole flag word, changes the immutable bit in it and writes the word back; the
 * holder class does this on construction and undoes it on destruction only if the first change
 * succeeded.
 */
#include "tests/support/immutable_flag.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

namespace morvel::test_support {

bool setImmutableFlag(const std::filesystem::path& path, bool on) {
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

ImmutableFlag::ImmutableFlag(std::filesystem::path path) : path_(std::move(path)) {
  active_ = setImmutableFlag(path_, true);
}

ImmutableFlag::~ImmutableFlag() {
  if (active_) setImmutableFlag(path_, false);
}

}  // namespace morvel::test_support
