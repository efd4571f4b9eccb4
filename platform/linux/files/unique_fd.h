// The one owner of a file descriptor in the simulated Mac.
#pragma once

#include <unistd.h>

#include <utility>

namespace morvel::linux_platform {

// Owns one open file descriptor and closes it once: when destroyed, reset or
// assigned over. Move-only. Every call it makes is async-signal-safe, so it
// may be used between fork and exec.
class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`, which may be negative (as a failed open answers): then it
  // holds nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

  // Closes the descriptor now and answers close(2)'s result (0, or -1 with
  // errno set), for files whose last written data close can still lose.
  // The descriptor is gone either way.
  int close() { return valid() ? ::close(release()) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace morvel::linux_platform
