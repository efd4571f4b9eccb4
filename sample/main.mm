// A stand-in for Morvel.app, carried by development builds of the setup on a
// Mac: a minimal Cocoa app (NSApplication, the accessory activation policy,
// no window, no menu), so that LaunchServices sees it launch and
// NSRunningApplication lists it with its identifier and pid, whether the
// workspace opens it or a test starts its executable directly.
//
// It runs until SIGTERM or SIGINT. On SIGUSR1 it hands over to the updater
// as the real app does: it yields activation to the setup (macOS 14 and
// later), starts $MORVEL_SAMPLE_UPDATER with `--update <its pid>`, then quits
// after $MORVEL_SAMPLE_QUIT_DELAY seconds ("never" keeps it running, as a
// hung app would). See handoff.h for its settings and its log. Signals reach
// it through dispatch sources on the main queue, which the application's run
// loop serves.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "identity/identity.h"
#include "sample/handoff.h"

namespace {

using namespace morvel::sample;

// The signal sources, kept for the life of the process.
NSMutableArray* gSources = nil;
bool gQuitScheduled = false;  // by a hand-off: later ones start nothing
bool gQuit = false;

void quit() {
  if (gQuit) return;
  gQuit = true;
  logEvent("quit " + std::to_string(getpid()));
  [[NSApplication sharedApplication] terminate:nil];
}

void handOff() {
  if (gQuitScheduled || gQuit) return;
  if (@available(macOS 14.0, *)) {
    // Activation is cooperative: without this the setup's alert may open
    // behind other windows.
    [[NSApplication sharedApplication]
        yieldActivationToApplicationWithBundleIdentifier:@(morvel::kSetupBundleIdentifier)];
  }
  const pid_t updater = startUpdater();
  logEvent("handoff " + std::to_string(getpid()) + " " + std::to_string(updater));
  const std::optional<double> delay = quitDelay();
  if (!delay) return;
  gQuitScheduled = true;
  // At most about 30 years, which dispatch_time can still add.
  const double nanoseconds =
      *delay > 0 ? std::min(*delay * static_cast<double>(NSEC_PER_SEC), 1e18) : 0;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(nanoseconds)),
                 dispatch_get_main_queue(), ^{
                   quit();
                 });
}

// The signal's default action is turned off; the source still sees it.
void onSignal(int signalNumber, void (^handler)(void)) {
  signal(signalNumber, SIG_IGN);
  dispatch_source_t source =
      dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signalNumber), 0,
                             dispatch_get_main_queue());
  dispatch_source_set_event_handler(source, handler);
  dispatch_resume(source);
  [gSources addObject:source];
}

}  // namespace

int main() {
  @autoreleasepool {
    NSApplication* application = [NSApplication sharedApplication];
    [application setActivationPolicy:NSApplicationActivationPolicyAccessory];

    gSources = [NSMutableArray array];
    onSignal(SIGTERM, ^{
      quit();
    });
    onSignal(SIGINT, ^{
      quit();
    });
    onSignal(SIGUSR1, ^{
      handOff();
    });
    // The updater is not our child to wait for.
    signal(SIGCHLD, SIG_IGN);

    // Logged from the run loop's first turn, after -run has finished
    // launching (and checked in with LaunchServices): whoever waits for the
    // line then finds the app among the running applications.
    dispatch_async(dispatch_get_main_queue(), ^{
      logEvent("started " + std::to_string(getpid()));
    });
    [application run];
  }
  return 0;
}
