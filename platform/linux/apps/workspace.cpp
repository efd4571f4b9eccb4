// The shared workspace of the simulated Mac: opening an app bundle starts its
// executable as a detached process (Launch Services on a Mac).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/apps/apps.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/files/unique_fd.h"
#include "platform/linux/files/write_all.h"

extern char** environ;

namespace morvel::linux_platform {

namespace {

constexpr std::string_view kIdentifierName = "__CFBundleIdentifier";
constexpr std::string_view kRootName = "MORVEL_SETUP_ROOT";
// The setup's own settings (its answers, transcript, faults) and the root
// share this prefix. An opened app gets none of them from its opener, as on
// a Mac, where Launch Services starts an app without its opener's
// environment; the root, which names the Mac the app runs on, is set anew.
constexpr std::string_view kSetupPrefix = "MORVEL_SETUP_";

// How long an opening waits for another one on the same root to finish;
// one takes milliseconds, so a holder that takes longer is stuck and is not
// waited for any further.
constexpr std::chrono::seconds kLockPatience(5);

// Holds an exclusive flock on the root folder for its lifetime, or nothing
// when the folder can't be opened or the lock not had within kLockPatience.
// It serialises openings of the setups and apps on one root, so that the
// look for a running instance and the start of a new one are one step.
class RootLock {
 public:
  explicit RootLock(const std::string& root)
      : fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY)) {
    if (!fd_.valid()) return;
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        fd_.reset();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// The name of an environment entry: the text before its first '='.
std::string_view variableName(const char* entry) {
  const std::string_view variable(entry);
  return variable.substr(0, variable.find('='));
}

// Marks every descriptor from 3 up close-on-exec (in the child, between fork
// and exec: async-signal-safe calls only).
void closeOnExecFrom3() {
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void writeError(int fd, int error) {
  writeAll(fd, std::string_view(reinterpret_cast<const char*>(&error), sizeof error));
}

// The grandchild: a plain process of its own session, on /dev/null.
[[noreturn]] void execApp(int errorFd, const char* path, char* const argv[], char* const envp[]) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals stay ignored across exec: give the app the defaults.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(signal, &dfl, nullptr);
    }
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) {
    writeError(errorFd, errno);
    ::_exit(127);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (null != fd && ::dup2(null, fd) < 0) {
      writeError(errorFd, errno);
      ::_exit(127);
    }
  }
  if (null > 2) ::close(null);
  closeOnExecFrom3();  // the error pipe is close-on-exec already
  if (::chdir("/") != 0) {
    writeError(errorFd, errno);
    ::_exit(127);
  }
  ::execve(path, argv, envp);
  writeError(errorFd, errno);
  ::_exit(127);
}

class LinuxWorkspace final : public Workspace {
 public:
  LinuxWorkspace(std::string root, std::unique_ptr<RunningApplications> running)
      : root_(std::move(root)), running_(std::move(running)) {}

  bool openURL(const FileURL& url) override {
    try {
      return open(url.path());
    } catch (...) {
      return false;  // only allocation can throw here
    }
  }

 private:
  bool open(const std::string& bundle) {
    const PlistPtr plist = readInfoDictionary(bundle);
    if (!plist) return false;
    const auto root = static_cast<plist_t>(plist.get());
    const std::optional<std::string> executable = dictionaryString(root, "CFBundleExecutable");
    if (!executable || executable->empty() || executable->find('/') != std::string::npos ||
        *executable == "." || *executable == "..") {
      return false;
    }
    const std::optional<std::string> identifier = dictionaryString(root, "CFBundleIdentifier");
    std::string path = bundle + "/Contents/MacOS/" + *executable;
    if (path.front() != '/') {
      // The app starts in "/": make a relative bundle path absolute first.
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
      path = std::string(cwd) + "/" + path;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(path.c_str(), X_OK) != 0) {
      return false;
    }

    // Everything the children need is made before fork.
    std::vector<std::string> variables;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view name = variableName(*e);
      if (name != kIdentifierName && name.substr(0, kSetupPrefix.size()) != kSetupPrefix) {
        variables.emplace_back(*e);
      }
    }
    variables.push_back(std::string(kRootName) + "=" + root_);
    if (identifier) variables.push_back(std::string(kIdentifierName) + "=" + *identifier);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {path.data(), nullptr};

    // An app of this Mac with that identifier that runs already is not
    // started again: on a Mac the opening brings that instance forward. The
    // lock is held until the new app has started (and so is listed), so
    // that racing openings start one instance.
    const RootLock lock(root_);
    if (identifier && !running_->processIdentifiers(*identifier).empty()) return true;

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return false;
    UniqueFd errorReader(errorPipe[0]);
    UniqueFd errorWriter(errorPipe[1]);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      // The intermediate child: a new session, then the app, then gone, so
      // that the app is nobody's child here and outlives the setup.
      errorReader.reset();
      int errorFd = ::fcntl(errorWriter.get(), F_DUPFD_CLOEXEC, 3);
      if (errorFd < 0) errorFd = errorWriter.get();
      if (::setsid() < 0) {
        writeError(errorFd, errno);
        ::_exit(1);
      }
      const pid_t app = ::fork();
      if (app < 0) {
        writeError(errorFd, errno);
        ::_exit(1);
      }
      if (app == 0) execApp(errorFd, path.c_str(), argv.data(), envp.data());
      ::_exit(0);
    }
    errorWriter.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // End of file without an error number: the app's exec succeeded.
    int error = 0;
    ssize_t n;
    while ((n = ::read(errorReader.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return n == 0;
  }

  const std::string root_;
  const std::unique_ptr<RunningApplications> running_;
};

}  // namespace

std::unique_ptr<Workspace> makeWorkspace(const std::string& root,
                                         std::unique_ptr<RunningApplications> running) {
  return std::make_unique<LinuxWorkspace>(absoluteRoot(root), std::move(running));
}

}  // namespace morvel::linux_platform
