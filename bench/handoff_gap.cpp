// Times an update hand-off as its user sees it: how long no Morvel runs.
//
// usage: morvel_handoff_gap [-o FILE] LOG [--] APP [ARG...]
//
// Starts APP (the installed Morvel's executable, with this environment,
// which must name LOG as MORVEL_SAMPLE_LOG and the setup as
// MORVEL_SAMPLE_UPDATER), waits until LOG says "started <its pid>" (at most
// 30 s), sends it SIGUSR1 and waits for it to end: it starts the setup with
// `--update <its pid>` and quits, logging "handoff <its pid> <updater pid>".
// The gap runs from the old app's end to the end of that setup, which opens
// the new app just before it exits. Prints one line, "gap_us=<n>
// quit_us=<n> updater_status=<n>" (quit_us: from the signal to the old app's
// end; updater_status: the setup's exit status, or -1 where it cannot be
// known), on standard error or, with -o, into FILE (replaced). Exits with 0
// once the setup has ended, 1 when something above failed (said on standard
// error), 2 for a wrong command line.
//
// The setup is the old app's child, not ours. On Linux this process makes
// itself a subreaper first, so the setup comes to it when the app ends and
// is waited for. Elsewhere (macOS) launchd takes it and reaps it at once,
// and its end is seen by polling it every millisecond.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long long microsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// The second number of the first line of `log` that reads "<word> <first>
// <second>" with `first` as given (for "started" there is no second one: 0).
std::optional<long> findInLog(const std::string& log, const std::string& word, pid_t first) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string seen;
    long pid = 0;
    long second = 0;
    if (!(fields >> seen >> pid) || seen != word || pid != first) continue;
    if (word == "started") return 0;
    if (fields >> second) return second;
  }
  return std::nullopt;
}

// Waits for `pid` (not a child of ours) to end: true once it has.
bool waitForEnd(pid_t pid, std::chrono::seconds limit, int& status) {
  const auto deadline = Clock::now() + limit;
  status = -1;
#ifdef __linux__
  // Ours since its parent ended (we are a subreaper). ECHILD: it ended
  // before its parent and was reaped by it.
  while (Clock::now() < deadline) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    if (done < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
#else
  while (Clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const char* output = nullptr;
  int next = 1;
  if (next + 1 < argc && std::strcmp(argv[next], "-o") == 0) {
    output = argv[next + 1];
    next += 2;
  }
  if (next >= argc) {
    std::fprintf(stderr, "usage: %s [-o FILE] LOG [--] APP [ARG...]\n", argv[0]);
    return 2;
  }
  const std::string log = argv[next++];
  if (next < argc && std::strcmp(argv[next], "--") == 0) ++next;
  if (next >= argc) {
    std::fprintf(stderr, "usage: %s [-o FILE] LOG [--] APP [ARG...]\n", argv[0]);
    return 2;
  }

#ifdef __linux__
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return 1;
  }
#endif

  const pid_t app = ::fork();
  if (app < 0) {
    std::perror("fork");
    return 1;
  }
  if (app == 0) {
    ::execvp(argv[next], argv + next);
    std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[next], std::strerror(errno));
    ::_exit(127);
  }
  auto stopApp = [&] {
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
  };

  // Its signal handlers are in place once it has logged that it started.
  const auto startDeadline = Clock::now() + 30s;
  while (!findInLog(log, "started", app)) {
    int raw = 0;
    if (::waitpid(app, &raw, WNOHANG) == app) {
      std::fprintf(stderr, "%s: %s ended before it said it started\n", argv[0], argv[next]);
      return 1;
    }
    if (Clock::now() > startDeadline) {
      std::fprintf(stderr, "%s: %s did not say it started within 30 s (in %s)\n", argv[0],
                   argv[next], log.c_str());
      stopApp();
      return 1;
    }
    std::this_thread::sleep_for(5ms);
  }

  const auto signalled = Clock::now();
  if (::kill(app, SIGUSR1) != 0) {
    std::perror("kill");
    stopApp();
    return 1;
  }
  int raw = 0;
  while (::waitpid(app, &raw, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      return 1;
    }
  }
  const auto quit = Clock::now();

  const std::optional<long> updater = findInLog(log, "handoff", app);
  if (!updater || *updater <= 0) {
    std::fprintf(stderr, "%s: the app started no updater (no \"handoff %d <pid>\" in %s)\n",
                 argv[0], static_cast<int>(app), log.c_str());
    return 1;
  }
  int status = -1;
  if (!waitForEnd(static_cast<pid_t>(*updater), 120s, status)) {
    std::fprintf(stderr, "%s: the updater %ld did not end within 120 s\n", argv[0], *updater);
    return 1;
  }
  const auto ended = Clock::now();

  std::FILE* out = output != nullptr ? std::fopen(output, "w") : stderr;
  if (out == nullptr) {
    std::perror(output);
    return 1;
  }
  std::fprintf(out, "gap_us=%lld quit_us=%lld updater_status=%d\n", microsBetween(quit, ended),
               microsBetween(signalled, quit), status);
  if (out != stderr) std::fclose(out);
  return 0;
}
