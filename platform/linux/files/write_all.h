// The one function of the simulated Mac that writes a whole buffer.
#pragma once

#include <string_view>

namespace morvel::linux_platform {

// Writes all of `data` to `fd`, going on after a partial write and writing
// again after EINTR. Answers false, with errno set, when a write fails; what
// was written before stays written. Async-signal-safe, so it may be used
// between fork and exec.
bool writeAll(int fd, std::string_view data);

}  // namespace morvel::linux_platform
