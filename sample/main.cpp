// A stand-in for Morvel.app, carried by development builds of the setup on
// Linux (on a Mac, main.mm makes it a Cocoa app).
//
// It runs until SIGTERM or SIGINT. On SIGUSR1 it hands over to the updater
// as the real app does: it starts $MORVEL_SAMPLE_UPDATER with
// `--update <its pid>`, then quits after $MORVEL_SAMPLE_QUIT_DELAY seconds
// ("never" keeps it running, as a hung app would). See handoff.h for its
// settings and its log.
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "sample/handoff.h"

namespace {

volatile sig_atomic_t gQuit = 0;
volatile sig_atomic_t gHandOff = 0;

void onQuit(int) { gQuit = 1; }
void onHandOff(int) { gHandOff = 1; }

}  // namespace

int main() {
  using namespace morvel::sample;
  struct sigaction quit {};
  quit.sa_handler = onQuit;
  sigaction(SIGTERM, &quit, nullptr);
  sigaction(SIGINT, &quit, nullptr);
  struct sigaction handOff {};
  handOff.sa_handler = onHandOff;
  sigaction(SIGUSR1, &handOff, nullptr);
  // The updater is not our child to wait for.
  signal(SIGCHLD, SIG_IGN);
  // The three are blocked but while waiting for them, so that one that comes
  // after the flags were looked at ends the wait instead of being missed.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signo : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&handled, signo);
  sigset_t waiting;
  sigprocmask(SIG_BLOCK, &handled, &waiting);
  for (int signo : {SIGTERM, SIGINT, SIGUSR1}) sigdelset(&waiting, signo);

  logEvent("started " + std::to_string(getpid()));
  const std::optional<double> delay = quitDelay();

  while (!gQuit) {
    if (gHandOff) {
      gHandOff = 0;
      const pid_t updater = startUpdater();
      logEvent("handoff " + std::to_string(getpid()) + " " + std::to_string(updater));
      if (delay) {
        // SIGTERM or SIGINT cuts the delay short.
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        if (*delay > 0) usleep(static_cast<useconds_t>(*delay * 1e6));
        break;
      }
    }
    sigsuspend(&waiting);
  }
  logEvent("quit " + std::to_string(getpid()));
  return 0;
}
