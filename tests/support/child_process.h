// The one way the tests start a program: a child process of the test's,
// stopped by its pid when it goes, or a detached one that is nobody's child
// here, as the workspace opens apps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/files/unique_fd.h"

namespace morvel::test_support {

// Where a child's standard output or error goes.
enum class Stream {
  kDiscarded,  // /dev/null
  kCaptured,   // a pipe that wait() reads into Ended
  kInherited,  // this process's own, so that it shows in the test's log
};

// What to start and how.
struct Launch {
  std::vector<std::string> argv = {};         // argv[0] is the program's path
  std::vector<std::string> environment = {};  // all of it, one "NAME=value" an entry
  // This process's when none.
  std::optional<std::filesystem::path> workingFolder = std::nullopt;
  Stream output = Stream::kDiscarded;
  Stream error = Stream::kDiscarded;
  // When set, standard input and output are a pseudo-terminal (`output` is
  // then passed by) and this text is written to it at once, as if typed
  // ahead; else standard input is /dev/null.
  std::optional<std::string> typedAtTerminal = std::nullopt;
};

// How a child ended and what it wrote to its captured streams.
struct Ended {
  int status = -1;        // its exit status, or 128 + the signal that ended it
  bool timedOut = false;  // it outlived the limit of wait() and was killed
  std::string output;     // standard output, when captured
  std::string error;      // standard error, when captured
  std::string terminal;   // what it printed at the pseudo-terminal
};

// A child process of this one. A child that still runs when its holder goes
// is killed (SIGKILL) and reaped by its pid.
class ChildProcess {
 public:
  // Starts `launch`; throws std::runtime_error when the program can't be
  // started (no such file, not executable, no working folder).
  explicit ChildProcess(const Launch& launch);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends `signal` while the child has not been waited for.
  void signal(int signal) const;

  // Waits for the child's end, reading its captured streams as they come
  // (so that it never blocks on a full pipe); a child that runs past `limit`
  // is killed. Call it once.
  Ended wait(std::chrono::milliseconds limit = std::chrono::hours(1));

 private:
  pid_t pid_ = -1;
  linux_platform::UniqueFd output_;  // read ends of the captured streams
  linux_platform::UniqueFd error_;
  linux_platform::UniqueFd terminal_;       // the pseudo-terminal's side of this process
  linux_platform::UniqueFd terminalChild_;  // the child's side, kept open here too
};

// Starts `launch` as a process that is nobody's child here (its parent quits
// at once, in a session of its own), with all its standard streams on
// /dev/null; its pid. Such a process outlives the test unless stopped with
// stopProcess().
pid_t startDetached(const Launch& launch);

// The path of this very test program.
std::filesystem::path selfExecutable();

// Runs the program at `executable` (this test program or a copy of it) on
// one of its disabled helper tests, with `environment`; how it ended and its
// standard output (its standard error shows in the test's log).
Ended runHelperTest(const std::filesystem::path& executable, const std::string& test,
                    const std::vector<std::string>& environment);

}  // namespace morvel::test_support
