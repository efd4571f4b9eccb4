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

namespace {

// What failed in the child before its program ran, with the errno.
struct StartFailure {
  int stage;  // one of the kFailed* below
  int number;
};
constexpr int kFailedFork = 1;
constexpr int kFailedFolder = 2;
constexpr int kFailedExec = 3;

// Closes a descriptor of the start-up once, on every path.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

void makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  }
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
}

Descriptor openNull(int flags) {
  Descriptor null(::open("/dev/null", flags | O_CLOEXEC));
  if (null.get() < 0) throw std::runtime_error("can't open /dev/null");
  return null;
}

std::vector<char*> execArray(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void failInChild(int report, int stage) {
  const StartFailure failure{stage, errno};
  (void)!::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// Makes `from` the child's descriptor `to`, without close-on-exec.
void placeInChild(int from, int to, int report) {
  if (from < 0) return;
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
  int output = -1;
  int error = -1;
  int terminal = -1;
  int terminalChild = -1;
};

// Forks and execs `launch`. With `detached`, the forked child starts a
// session, forks the program's process and quits; that process's pid is
// returned and it is nobody's child here.
Started start(const Launch& launch, bool detached) {
  if (launch.argv.empty()) throw std::invalid_argument("a launch without a program");
  std::vector<std::string> argStrings = launch.argv;
  std::vector<std::string> envStrings = launch.environment;
  const std::vector<char*> argv = execArray(argStrings);
  const std::vector<char*> envp = execArray(envStrings);
  const std::string folder = launch.workingFolder ? launch.workingFolder->string() : "";

  // Every descriptor is opened close-on-exec: the program gets 0, 1 and 2
  // and nothing else of this process.
  Descriptor input = openNull(O_RDONLY);
  Descriptor output, error, outputRead, errorRead, terminal, terminalChild;
  const bool atTerminal = launch.typedAtTerminal.has_value() && !detached;
  if (atTerminal) {
    // This process keeps the child's side open too, so that its own side
    // never reads as hung up before the child has the terminal, nor after.
    terminal.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.get() < 0 || ::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminalChild.reset(::open(::ptsname(terminal.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminalChild.get() < 0) throw std::runtime_error("can't open the pseudo-terminal");
  }
  const auto prepare = [&](Stream stream, Descriptor& childSide, Descriptor& readEnd) {
    if (stream == Stream::kCaptured && !detached) {
      makePipe(readEnd, childSide);
    } else if (stream == Stream::kDiscarded || detached) {
      childSide = openNull(O_WRONLY);
    }
  };
  if (!atTerminal) prepare(launch.output, output, outputRead);
  prepare(launch.error, error, errorRead);
  Descriptor report, reportWrite, pidRead, pidWrite;
  makePipe(report, reportWrite);
  if (detached) makePipe(pidRead, pidWrite);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  if (child == 0) {
    const int reportFd = reportWrite.get();
    if (detached) {
      ::setsid();
      const pid_t program = ::fork();
      if (program < 0) failInChild(reportFd, kFailedFork);
      if (program > 0) {
        (void)!::write(pidWrite.get(), &program, sizeof program);
        ::_exit(0);
      }
    }
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) failInChild(reportFd, kFailedFolder);
    placeInChild(atTerminal ? terminalChild.get() : input.get(), 0, reportFd);
    placeInChild(atTerminal ? terminalChild.get() : output.get(), 1, reportFd);
    placeInChild(error.get(), 2, reportFd);
    ::execve(argv[0], argv.data(), envp.data());
    failInChild(reportFd, kFailedExec);
  }

  Started started;
  started.pid = child;
  reportWrite.reset();
  if (detached) {
    pidWrite.reset();
    pid_t program = -1;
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
    if (!detached) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    throw std::runtime_error(describe(launch, n > 0 ? failure : StartFailure{kFailedFork, EAGAIN}));
  }
  started.output = outputRead.release();
  started.error = errorRead.release();
  started.terminal = terminal.release();
  started.terminalChild = terminalChild.release();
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
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

void closeAndForget(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const Launch& launch) {
  const Started started = start(launch, false);
  pid_ = started.pid;
  output_ = started.output;
  error_ = started.error;
  terminal_ = started.terminal;
  terminalChild_ = started.terminalChild;
  if (terminal_ >= 0 && !launch.typedAtTerminal->empty()) {
    (void)!::write(terminal_, launch.typedAtTerminal->data(), launch.typedAtTerminal->size());
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      error_(std::exchange(other.error_, -1)),
      terminal_(std::exchange(other.terminal_, -1)),
      terminalChild_(std::exchange(other.terminalChild_, -1)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int* fd : {&output_, &error_, &terminal_, &terminalChild_}) closeAndForget(*fd);
}

void ChildProcess::signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

Ended ChildProcess::wait(std::chrono::milliseconds limit) {
  Ended ended;
  if (pid_ <= 0) throw std::logic_error("wait() on a child that has been waited for");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct Source {
    int* fd;
    std::string* to;
  };
  const Source sources[] = {
      {&output_, &ended.output}, {&error_, &ended.error}, {&terminal_, &ended.terminal}};
  int status = 0;
  for (;;) {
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
    pollfd polled[3];
    nfds_t count = 0;
    for (const Source& source : sources) {
      if (*source.fd >= 0) polled[count++] = {*source.fd, POLLIN, 0};
    }
    ::poll(polled, count, static_cast<int>(std::min<long>(left.count(), 10)));
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      for (const Source& source : sources) {
        if (*source.fd == polled[i].fd && !readSome(*source.fd, *source.to)) {
          closeAndForget(*source.fd);
        }
      }
    }
  }
  // What it wrote before it ended is in the pipes still: read it all, but
  // not what a process it left behind may write later.
  for (const Source& source : sources) {
    if (*source.fd < 0) continue;
    ::fcntl(*source.fd, F_SETFL, O_NONBLOCK);
    for (;;) {
      const std::size_t before = source.to->size();
      if (!readSome(*source.fd, *source.to) || source.to->size() == before) break;
    }
  }
  for (int* fd : {&output_, &error_, &terminal_, &terminalChild_}) closeAndForget(*fd);
  pid_ = -1;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

pid_t startDetached(const Launch& launch) { return start(launch, true).pid; }

std::filesystem::path selfExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }

Ended runHelperTest(const std::filesystem::path& executable, const std::string& test,
                    const std::vector<std::string>& environment) {
  return ChildProcess({.argv = {executable.string(), "--gtest_filter=" + test,
                                "--gtest_also_run_disabled_tests"},
                       .environment = environment,
                       .output = Stream::kCaptured,
                       .error = Stream::kInherited})
      .wait();
}

}  // namespace morvel::test_support
