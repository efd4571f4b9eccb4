#include "sample/handoff.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace morvel::sample {

void logEvent(const std::string& line) {
  const char* path = std::getenv("MORVEL_SAMPLE_LOG");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

pid_t startUpdater() {
  const char* updater = std::getenv("MORVEL_SAMPLE_UPDATER");
  if (updater == nullptr || *updater == '\0') return -1;
  const std::string pid = std::to_string(getpid());
  std::vector<char*> argv = {const_cast<char*>(updater), const_cast<char*>("--update"),
                             const_cast<char*>(pid.c_str()), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "__CFBundleIdentifier=", 21) != 0) env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t child = -1;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The app ignores signals: its own (SIGCHLD; on a Mac also the ones its
  // dispatch sources take, SIGTERM among them) and any it was started with,
  // and an ignored signal stays ignored across exec. The updater starts with
  // every signal at its default action and none blocked, so that SIGTERM
  // still ends it.
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // The updater must outlive this app: give it a session of its own.
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attr, static_cast<short>(flags));
  const int rc = posix_spawn(&child, updater, nullptr, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? child : -1;
}

std::optional<double> quitDelay() {
  const char* text = std::getenv("MORVEL_SAMPLE_QUIT_DELAY");
  const std::string delay = text != nullptr ? text : "0";
  if (delay == "never") return std::nullopt;
  return std::atof(delay.c_str());
}

}  // namespace morvel::sample
