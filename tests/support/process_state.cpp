#include "tests/support/process_state.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

namespace morvel::test_support {

namespace {

std::string procFile(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

}  // namespace

char processState(pid_t pid) {
  const std::string stat = readFile(procFile(pid, "stat"));
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return 0;
  return stat[paren + 2];
}

bool isRunning(pid_t pid) {
  const char state = processState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

std::string commandName(pid_t pid) {
  std::string name = readFile(procFile(pid, "comm"));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<std::string> environmentOf(pid_t pid) {
  std::vector<std::string> env;
  std::istringstream in(readFile(procFile(pid, "environ")));
  for (std::string entry; std::getline(in, entry, '\0');) env.push_back(entry);
  return env;
}

std::vector<pid_t> processesWith(const std::vector<std::string>& entries) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = item.path().filename().string();
    char* end = nullptr;
    const long number = std::strtol(name.c_str(), &end, 10);
    if (*end != '\0' || number <= 0 || number == ::getpid()) continue;
    const pid_t pid = static_cast<pid_t>(number);
    const std::vector<std::string> env = environmentOf(pid);
    const bool holds = std::any_of(env.begin(), env.end(), [&](const std::string& entry) {
      return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
    if (holds && isRunning(pid)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  // SIGTERM first, so that a process that is ending anyway (an app that
  // quits after its hand-off) ends as it would, its exit-time checks
  // included: LeakSanitizer's, cut short by a SIGKILL, reports that it
  // could not read the threads it was stopping. SIGKILL after a grace.
  ::kill(pid, SIGTERM);
  const auto gone = [pid] {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    return reaped == pid || (reaped < 0 && !isRunning(pid));
  };
  if (eventually(gone, std::chrono::seconds(5))) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped == pid) return;
  // Not a child of this process.
  eventually([pid] { return !isRunning(pid); });
}

pid_t goneProcess() {
  ChildProcess child({.argv = {"/bin/true"}});
  const pid_t pid = child.pid();
  child.wait();
  return pid;
}

}  // namespace morvel::test_support
