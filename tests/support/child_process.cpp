/*
 * Starts programs with fork and exec and collects what they write. start() opens the descriptors
 * before the fork, and a child that fails before its exec reports the reason through a pipe, so
 * the caller gets an exception and not merely a child that ended with 127. A ChildProcess owns the
 * pid and this side's descriptors until wait() has reaped the child; its destructor kills and
 * reaps one that was not waited for. startDetached() takes the same path but hands back a bare
 * pid.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace morvel::test_support {

using linux_platform::UniqueFd;

namespace {

// What failed in the child before its program ran, with the errno.
struct StartFailure {
  int stage;  // one of the kFailed* below
  int number;
};
constexpr int kFailedFork = 1;
constexpr int kFailedFolder = 2;
constexpr int kFailedExec = 3;

void makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  }
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
}

UniqueFd openNull(int flags) {
  UniqueFd null(::open("/dev/null", flags | O_CLOEXEC));
  if (!null.valid()) throw std::runtime_error("can't open /dev/null");
  return null;
}

// The pointers lead into `strings`, which must outlive the result and stay unchanged until the
// exec. The closing null is how execve() finds the end of the list.
std::vector<char*> execArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void failInChild(int report, int stage) {
  // errno is saved first, before write() can change it.
  const StartFailure failure{stage, errno};
  (void)!::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// Makes `from` the child's descriptor `to`, without close-on-exec.
void placeInChild(int from, int to, int report) {
  // A stream that is inherited has no descriptor here, and the child keeps the one it got from
  // this process.
  if (from < 0) return;
  // dup2() onto the same number does nothing and would leave close-on-exec set, so the program
  // would start without that stream; clearing the flag covers that case. A real copy made by
  // dup2() has the flag off already.
  const bool ok = from == to ? ::fcntl(to, F_SETFD, 0) == 0 : ::dup2(from, to) == to;
  if (!ok) failInChild(report, kFailedExec);
}

std::string describe(const Launch& launch, const StartFailure& failure) {
  const std::string program = launch.argv.empty() ? std::string("(nothing)") : launch.argv[0];
  const std::string why = std::strerror(failure.number);
  switch (failure.stage) {
    case kFailedFork:
      return "can't start " + program + ": fork failed: " + why;
    case kFailedFolder:
      return "can't start " + program + " in " +
             (launch.workingFolder ? launch.workingFolder->string() : std::string()) + ": " + why;
    default:
      return "can't start " + program + ": " + why;
  }
}

// The descriptors of a child that ChildProcess keeps.
struct Started {
  pid_t pid = -1;
  UniqueFd output;
  UniqueFd error;
  UniqueFd terminal;
  UniqueFd terminalChild;
};

// Forks and execs `launch`. With `detached`, the forked child starts a
// session, forks the program's process and quits; that process's pid is
// returned and it is nobody's child here.
Started start(const Launch& launch, bool detached) {
  if (launch.argv.empty()) throw std::invalid_argument("a launch without a program");
  // Copies, because execve() wants pointers to non-const characters. They and the folder's string
  // are made before the fork, since allocating memory in the child is not async-signal-safe.
  std::vector<std::string> argStrings = launch.argv;
  std::vector<std::string> envStrings = launch.environment;
  const std::vector<char*> argv = execArray(argStrings);
  const std::vector<char*> envp = execArray(envStrings);
  const std::string folder = launch.workingFolder ? launch.workingFolder->string() : "";

  // Every descriptor is opened close-on-exec: the program gets 0, 1 and 2
  // and nothing else of this process.
  UniqueFd input = openNull(O_RDONLY);
  UniqueFd output, error, outputRead, errorRead, terminal, terminalChild;
  const bool atTerminal = launch.typedAtTerminal.has_value() && !detached;
  if (atTerminal) {
    // This process keeps the child's side open too, so that its own side
    // never reads as hung up before the child has the terminal, nor after.
    terminal.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.valid() || ::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminalChild.reset(::open(::ptsname(terminal.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminalChild.valid()) throw std::runtime_error("can't open the pseudo-terminal");
  }
  const auto prepare = [&](Stream stream, UniqueFd& childSide, UniqueFd& readEnd) {
    // A detached program outlives the call with nobody to read its pipes, so its streams go to
    // /dev/null whatever the launch asks for. An inherited stream falls through both branches and
    // leaves childSide unset.
    if (stream == Stream::kCaptured && !detached) {
      makePipe(readEnd, childSide);
    } else if (stream == Stream::kDiscarded || detached) {
      childSide = openNull(O_WRONLY);
    }
  };
  // At a terminal, standard output goes to the terminal and launch.output is not looked at;
  // standard error still follows launch.error.
  if (!atTerminal) prepare(launch.output, output, outputRead);
  prepare(launch.error, error, errorRead);
  UniqueFd report, reportWrite, pidRead, pidWrite;
  makePipe(report, reportWrite);
  if (detached) makePipe(pidRead, pidWrite);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (child == 0) {
    const int reportFd = reportWrite.get();
    if (detached) {
      ::setsid();
      // The second fork is made after setsid(), so the program is in the new session without
      // leading it. The first child sends the pid through the pipe and quits, which orphans the
      // program.
      const pid_t program = ::fork();
      if (program < 0) failInChild(reportFd, kFailedFork);
      if (program > 0) {
        (void)!::write(pidWrite.get(), &program, sizeof program);
        ::_exit(0);
      }
    }
    // The folder is changed before the exec, so a relative program path is resolved from the
    // working folder. execve() does not search PATH.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) failInChild(reportFd, kFailedFolder);
    placeInChild(atTerminal ? terminalChild.get() : input.get(), 0, reportFd);
    placeInChild(atTerminal ? terminalChild.get() : output.get(), 1, reportFd);
    placeInChild(error.get(), 2, reportFd);
    ::execve(argv[0], argv.data(), envp.data());
    failInChild(reportFd, kFailedExec);
  }

  Started started;
  started.pid = child;
  // This process's copy of the writing end has to go, or the read of the report below would never
  // see the end of the file and would hang after a successful exec.
  reportWrite.reset();
  if (detached) {
    pidWrite.reset();
    pid_t program = -1;
    // If the second fork failed, the pipe closes with nothing in it, the read gives 0 and the pid
    // stays -1; the report then tells why.
    const bool got = ::read(pidRead.get(), &program, sizeof program) == sizeof program;
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    started.pid = got ? program : -1;
  }
  // Closed by the exec, or written to by a failure before it.
  StartFailure failure{};
  ssize_t n;
  while ((n = ::read(report.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n > 0 || started.pid < 0) {
    // The first child of a detached launch was already reaped above; an ordinary child that failed
    // is reaped here so that no zombie is left.
    if (!detached) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    throw std::runtime_error(describe(launch, n > 0 ? failure : StartFailure{kFailedFork, EAGAIN}));
  }
  started.output = std::move(outputRead);
  started.error = std::move(errorRead);
  started.terminal = std::move(terminal);
  started.terminalChild = std::move(terminalChild);
  return started;
}

// Appends what `fd` has to `to`; false once it has no more to give (end of
// file or an error), true when it merely has nothing now.
bool readSome(int fd, std::string& to) {
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    to.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Zero bytes is the end of the file and gives false. An interrupted read or an empty
  // non-blocking descriptor gives true with `to` unchanged, which the last loop of wait() relies
  // on.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) {
  Started started = start(launch, false);
  pid_ = started.pid;
  output_ = std::move(started.output);
  error_ = std::move(started.error);
  terminal_ = std::move(started.terminal);
  terminalChild_ = std::move(started.terminalChild);
  if (terminal_.valid() && !launch.typedAtTerminal->empty()) {
    (void)!::write(terminal_.get(), launch.typedAtTerminal->data(), launch.typedAtTerminal->size());
  }
}

// The pid is taken out of `other`, so that its destructor does not kill the child that this object
// now owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      terminal_(std::move(other.terminal_)),
      terminalChild_(std::move(other.terminalChild_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void ChildProcess::signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

Ended ChildProcess::wait(std::chrono::milliseconds limit) {
  Ended ended;
  if (pid_ <= 0) throw std::logic_error("wait() on a child that has been waited for");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct Source {
    UniqueFd* fd;
    std::string* to;
  };
  const Source sources[] = {
      {&output_, &ended.output}, {&error_, &ended.error}, {&terminal_, &ended.terminal}};
  int status = 0;
  for (;;) {
    // The child's end is looked for on each turn and not inferred from its pipes closing, since a
    // process it left behind may hold them open.
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) break;
    if (reaped < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      ended.timedOut = true;
      break;
    }
    // Room for the three sources. Closed ones are left out, so an index here need not match the
    // one in `sources`, and the loop below pairs them by descriptor.
    pollfd polled[3];
    nfds_t count = 0;
    for (const Source& source : sources) {
      if (source.fd->valid()) polled[count++] = {source.fd->get(), POLLIN, 0};
    }
    ::poll(polled, count, static_cast<int>(std::min<long>(left.count(), 10)));
    // A hang-up counts as an event too: the read then gives no bytes and the descriptor is closed,
    // so that poll() does not wake for it again and again. The poll lasts at most 10 ms because
    // the child's end does not wake it.
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      for (const Source& source : sources) {
        if (source.fd->get() == polled[i].fd && !readSome(source.fd->get(), *source.to)) {
          source.fd->reset();
        }
      }
    }
  }
  // What it wrote before it ended is in the pipes still: read it all, but
  // not what a process it left behind may write later.
  for (const Source& source : sources) {
    if (!source.fd->valid()) continue;
    ::fcntl(source.fd->get(), F_SETFL, O_NONBLOCK);
    // Stops at the first read that adds nothing. With 10000 bytes waiting in a pipe, the reads add
    // 4096, 4096 and 1808, and the fourth ends the loop.
    for (;;) {
      const std::size_t before = source.to->size();
      if (!readSome(source.fd->get(), *source.to) || source.to->size() == before) break;
    }
  }
  for (UniqueFd* fd : {&output_, &error_, &terminal_, &terminalChild_}) fd->reset();
  // From here on the number may be given to another process, so signal() and the destructor must
  // no longer use it.
  pid_ = -1;
  // As a shell counts it: exit code 3 gives 3, and an end by SIGKILL, signal 9, gives 137, which
  // is also the status after a timeout that had to kill the child.
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

// The caller can't wait for this pid, which is not a child of this process; ending the program is
// up to the caller.
pid_t startDetached(const Launch& launch) { return start(launch, true).pid; }

std::filesystem::path selfExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

Ended runHelperTest(const std::filesystem::path& executable, const std::string& test,
                    const std::vector<std::string>& environment) {
  // The disabled tests are included so that a helper can carry the DISABLED_ prefix, which keeps
  // it out of ordinary runs, and still be started by name. Its standard error is passed through,
  // so Ended::error stays empty.
  return ChildProcess({.argv = {executable.string(), "--gtest_filter=" + test,
                                "--gtest_also_run_disabled_tests"},
                       .environment = environment,
                       .output = Stream::kCaptured,
                       .error = Stream::kInherited})
      .wait();
}

}  // namespace morvel::test_support
