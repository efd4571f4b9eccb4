/*
 * Drops the written front of the view after each write until nothing is left, so empty data
 * succeeds without a call.
 */
#include "platform/linux/files/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace morvel::linux_platform {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace morvel::linux_platform
