// A stand-in for Morvel.app, carried by development builds of the setup.
//
// It runs until SIGTERM or SIGINT. On SIGUSR1 it hands over to the updater
// as the real app does: it starts $MORVEL_SAMPLE_UPDATER with
// `--update <its pid>`, without its own __CFBundleIdentifier (the updater is
// another app), then quits after $MORVEL_SAMPLE_QUIT_DELAY seconds (default
// 0; "never" keeps it running, as a hung app would).
//
// With $MORVEL_SAMPLE_LOG set it appends one line per event to that file:
// "started <pid>", "handoff <pid> <updater pid>", "quit <pid>".
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t gQuit = 0;
volatile sig_atomic_t gHandOff = 0;

void onQuit(int) { gQuit = 1; }
void onHandOff(int) { gHandOff = 1; }

void log(const std::string& line) {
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
  // The updater must outlive this app: give it a session of its own.
#ifdef POSIX_SPAWN_SETSID
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#endif
  const int rc = posix_spawn(&child, updater, nullptr, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? child : -1;
}

}  // namespace

int main() {
  struct sigaction quit {};
  quit.sa_handler = onQuit;
  sigaction(SIGTERM, &quit, nullptr);
  sigaction(SIGINT, &quit, nullptr);
  struct sigaction handOff {};
  handOff.sa_handler = onHandOff;
  sigaction(SIGUSR1, &handOff, nullptr);
  // The updater is not our child to wait for.
  signal(SIGCHLD, SIG_IGN);

  log("started " + std::to_string(getpid()));
  const char* delayText = std::getenv("MORVEL_SAMPLE_QUIT_DELAY");
  const std::string delay = delayText != nullptr ? delayText : "0";

  sigset_t none;
  sigemptyset(&none);
  while (!gQuit) {
    if (gHandOff) {
      gHandOff = 0;
      const pid_t updater = startUpdater();
      log("handoff " + std::to_string(getpid()) + " " + std::to_string(updater));
      if (delay != "never") {
        const double seconds = std::atof(delay.c_str());
        if (seconds > 0) usleep(static_cast<useconds_t>(seconds * 1e6));
        break;
      }
    }
    pause();
  }
  log("quit " + std::to_string(getpid()));
  return 0;
}
