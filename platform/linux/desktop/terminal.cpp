// Terminal input and output with the system calls themselves: lines are
// read a byte at a time, which stdio's buffering would not do.
#include "platform/linux/desktop/terminal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/files/write_all.h"

namespace morvel::linux_platform {

void Terminal::show(const std::string& text) const {
  std::fflush(stdout);
  writeAll(output_, text);  // a failure is dropped: see terminal.h
}

std::optional<std::string> Terminal::readLine() const {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(input_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace morvel::linux_platform
