// The running-application list of the simulated Mac: the live processes of
// the same user that carry a bundle identifier and the same root in their
// environment (read from /proc).
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/apps/apps.h"
#include "platform/linux/files/unique_fd.h"

namespace morvel::linux_platform {

namespace {

// Environments are at most a few MiB; a larger file is cut here.
constexpr std::size_t kMaxEnvironmentSize = 16u << 20;

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxSize) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() >= maxSize) break;
  }
  return data;
}

std::optional<std::string> canonicalPath(const std::string& path) {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical.string();
}

struct ProcessStatus {
  char state = '?';
  long realUid = -1;
};

// From /proc/<pid>/status: "State:\tS (sleeping)", "Uid:\t<real>\t<effective>...".
std::optional<ProcessStatus> readStatus(const std::string& pidPath) {
  const std::optional<std::string> text = readSmallFile(pidPath + "/status", 1u << 16);
  if (!text) return std::nullopt;
  ProcessStatus status;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto field = [&line](std::string_view name) -> std::optional<std::string_view> {
      if (line.substr(0, name.size()) != name) return std::nullopt;
      std::string_view value = line.substr(name.size());
      const auto start = value.find_first_not_of(" \t");
      if (start == std::string_view::npos) return std::string_view();
      return value.substr(start);
    };
    if (const auto state = field("State:"); state && !state->empty()) status.state = state->front();
    if (const auto uid = field("Uid:")) {
      const std::string digits(uid->substr(0, uid->find_first_of(" \t")));
      char* endDigits = nullptr;
      const long value = std::strtol(digits.c_str(), &endDigits, 10);
      if (!digits.empty() && *endDigits == '\0') status.realUid = value;
    }
  }
  if (status.realUid < 0) return std::nullopt;
  return status;
}

class LinuxRunningApplications final : public RunningApplications {
 public:
  explicit LinuxRunningApplications(const std::string& root)
      : root_(canonicalPath(root).value_or(
            std::filesystem::absolute(root).lexically_normal().string())) {}

  std::vector<std::int32_t> processIdentifiers(const std::string& bundleIdentifier) override {
    std::vector<std::int32_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    const pid_t self = ::getpid();
    const long uid = static_cast<long>(::getuid());
    const std::string wantedIdentifier = "__CFBundleIdentifier=" + bundleIdentifier;
    // Canonical forms of the roots seen in this call, by their text.
    std::map<std::string, std::optional<std::string>> canonicalRoots;
    while (const dirent* entry = ::readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
          name.size() > 9) {
        continue;
      }
      const auto pid = static_cast<std::int32_t>(std::stol(name));
      if (pid == self) continue;
      const std::string path = "/proc/" + name;
      // A process may end at any point: every read that fails skips it. Its
      // environment first: few processes carry the identifier, and only
      // theirs need their status read.
      const std::optional<std::string> environment =
          readSmallFile(path + "/environ", kMaxEnvironmentSize);
      if (!environment) continue;
      bool identified = false;
      std::optional<std::string> root;
      std::string_view rest(*environment);
      while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view variable = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (variable == wantedIdentifier) identified = true;
        constexpr std::string_view kRoot = "MORVEL_SETUP_ROOT=";
        if (variable.substr(0, kRoot.size()) == kRoot)
          root = std::string(variable.substr(kRoot.size()));
      }
      if (!identified || !root || root->empty()) continue;
      const std::optional<ProcessStatus> status = readStatus(path);
      if (!status || status->realUid != uid) continue;
      if (status->state == 'Z' || status->state == 'X' || status->state == 'x') continue;
      std::string theirs = *root;
      if (theirs.front() != '/') {
        // Relative to the folder the process was started in, as far as it
        // can still be told: its working folder now.
        const std::optional<std::string> cwd = canonicalPath(path + "/cwd");
        if (!cwd) continue;
        theirs = *cwd + "/" + theirs;
      }
      auto found = canonicalRoots.find(theirs);
      if (found == canonicalRoots.end()) {
        found = canonicalRoots.emplace(theirs, canonicalPath(theirs)).first;
      }
      if (found->second && *found->second == root_) pids.push_back(pid);
    }
    ::closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<RunningApplications> makeRunningApplications(const std::string& root) {
  return std::make_unique<LinuxRunningApplications>(root);
}

}  // namespace morvel::linux_platform
