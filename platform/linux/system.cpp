// The small services of the simulated Mac: the application object, the run
// loop and clock, the end of the process and the system version.
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/linux/plist_file.h"

namespace morvel::linux_platform {

namespace {

// Linux has no application to activate, no Dock and no launch to finish:
// each primitive does nothing, and says so.
class LinuxApplication final : public Application {
 public:
  void setActivationPolicy(long) override {}
  void finishLaunching() override {}
  void activateIgnoringOtherApps(bool) override {}
};

// Dates here are seconds since 1970 on the real-time clock; now() and the sleep in runUntilDate
// must use the same clock.
class LinuxRunLoop final : public RunLoop {
 public:
  explicit LinuxRunLoop(std::function<void()> serveMainQueue)
      : serveMainQueue_(std::move(serveMainQueue)) {}

  double now() override {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // At present-day dates a double resolves about a quarter of a microsecond, so the last digits
    // of tv_nsec are rounded away.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  // Serves the queue once, then sleeps until `date`. The queue comes before the date checks, so a
  // call with a past date still runs pending work; work queued during the sleep waits for a later
  // call.
  void runUntilDate(double date) override {
    // The main run loop serves the main queue while it runs.
    if (serveMainQueue_) serveMainQueue_();
    // NaN and the infinities have no timespec: converting them to time_t would be undefined.
    if (!std::isfinite(date)) return;
    if (date <= now()) return;
    timespec until{};
    double seconds = 0;
    // 1700000000.25 splits into tv_sec 1700000000 and tv_nsec 250000000. The date is later than
    // now(), hence positive, which keeps the fraction in [0, 1) as tv_nsec requires.
    const double fraction = std::modf(date, &seconds);
    until.tv_sec = static_cast<time_t>(seconds);
    until.tv_nsec = static_cast<long>(fraction * 1e9);
    // The deadline is absolute, so a sleep cut short by a signal resumes with the same `until` and
    // doesn't grow longer. clock_nanosleep returns its error number and leaves errno alone.
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }

 private:
  std::function<void()> serveMainQueue_;
};

class LinuxProcess final : public Process {
 public:
  [[noreturn]] void exit(int status) override { flushAndExit(status); }
};

class LinuxSystemVersion final : public SystemVersion {
 public:
  explicit LinuxSystemVersion(std::vector<long> components) : components_(std::move(components)) {}

  // The first component that differs decides: 14.6.1 against 14.7.0 stops at 6 < 7 and answers
  // false. Equal versions pass.
  bool isAtLeast(int major, int minor, int patch) override {
    const long wanted[3] = {major, minor, patch};
    for (std::size_t i = 0; i < 3; ++i) {
      // Missing components count as 0, so {15, 0} satisfies 15.0.0; components after the third are
      // ignored.
      const long have = i < components_.size() ? components_[i] : 0;
      if (have != wanted[i]) return have > wanted[i];
    }
    return true;
  }

 private:
  std::vector<long> components_;
};

// "14.6.1" → {14, 6, 1}; none unless every component is 1 to 9 digits.
std::optional<std::vector<long>> parseVersion(const std::string& text) {
  std::vector<long> components;
  std::string::size_type start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Nine digits fit even a 32-bit long, so std::stol can't throw. The empty part refuses "",
    // "14..1" and "14.".
    if (part.empty() || part.size() > 9 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    components.push_back(std::stol(part));
    if (dot == std::string::npos) return components;
    start = dot + 1;
  }
}

}  // namespace

std::unique_ptr<Application> makeApplication() { return std::make_unique<LinuxApplication>(); }

std::unique_ptr<RunLoop> makeRunLoop(std::function<void()> serveMainQueue) {
  return std::make_unique<LinuxRunLoop>(std::move(serveMainQueue));
}

std::unique_ptr<Process> makeProcess() { return std::make_unique<LinuxProcess>(); }

// std::exit runs static destructors and atexit handlers but doesn't unwind the stack, so the
// callers' local objects are never destroyed.
void flushAndExit(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::exit(status);
}

std::unique_ptr<SystemVersion> makeSystemVersion(const std::string& root) {
  const std::string path = root + "/System/Library/CoreServices/SystemVersion.plist";
  PlistFile file = readPlistFile(path);
  switch (file.status) {
    case PlistFile::Status::kAbsent:
      // Without the file the system counts as 15.0; the other failures throw.
      return std::make_unique<LinuxSystemVersion>(std::vector<long>{15, 0});
    case PlistFile::Status::kUnreadable:
      throw std::runtime_error(
          "can't read the system version file " + path +
          (file.error != 0 ? ": " + std::string(std::strerror(file.error)) : ""));
    case PlistFile::Status::kUnparsable:
      throw std::runtime_error(
          "the system version file " + path + " is not a property list" +
          (file.problem.empty() ? "" : " that can be read safely: " + file.problem));
    case PlistFile::Status::kParsed:
      break;
  }
  const std::optional<std::string> version =
      dictionaryString(static_cast<plist_t>(file.root.get()), "ProductVersion");
  if (!version) {
    throw std::runtime_error("the system version file " + path + " has no ProductVersion string");
  }
  // A malformed version throws below and never falls back to 15.0.
  std::optional<std::vector<long>> components = parseVersion(*version);
  if (!components) {
    throw std::runtime_error("the system version file " + path +
                             " has an unusable ProductVersion \"" + *version + "\"");
  }
  return std::make_unique<LinuxSystemVersion>(std::move(*components));
}

}  // namespace morvel::linux_platform
