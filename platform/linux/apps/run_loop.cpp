// The main run loop and the clock of the simulated Mac (NSRunLoop and
// NSDate on a Mac).
#include <time.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "platform/linux/apps/apps.h"

namespace morvel::linux_platform {

namespace {

class LinuxRunLoop final : public RunLoop {
 public:
  explicit LinuxRunLoop(std::function<void()> serveMainQueue)
      : serveMainQueue_(std::move(serveMainQueue)) {}

  double now() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  void runUntilDate(double date) override {
    // The main run loop serves the main queue while it runs.
    if (serveMainQueue_) serveMainQueue_();
    if (!std::isfinite(date)) return;
    if (date <= now()) return;
    timespec until{};
    double seconds = 0;
    const double fraction = std::modf(date, &seconds);
    until.tv_sec = static_cast<time_t>(seconds);
    until.tv_nsec = static_cast<long>(fraction * 1e9);
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }

 private:
  std::function<void()> serveMainQueue_;
};

}  // namespace

std::unique_ptr<RunLoop> makeRunLoop(std::function<void()> serveMainQueue) {
  return std::make_unique<LinuxRunLoop>(std::move(serveMainQueue));
}

}  // namespace morvel::linux_platform
