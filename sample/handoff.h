// What both builds of the sample Morvel.app share (main.cpp on Linux, the
// Cocoa app of main.mm on a Mac): its settings from the environment, its log
// and the start of its updater.
//
//   MORVEL_SAMPLE_UPDATER     the updater to start on a hand-off
//   MORVEL_SAMPLE_QUIT_DELAY  seconds from a hand-off to the quit (default 0;
//                             "never" keeps the app running, as a hung app)
//   MORVEL_SAMPLE_LOG         a file to append one line per event to:
//                             "started <pid>", "handoff <pid> <updater pid>",
//                             "quit <pid>"
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace morvel::sample {

// Appends `line` and a '\n' to $MORVEL_SAMPLE_LOG; nothing when it is unset.
void logEvent(const std::string& line);

// Starts $MORVEL_SAMPLE_UPDATER with `--update <this pid>` in a session of its
// own (it must outlive the app), with every signal at its default action and
// none blocked (whatever the app ignores), without the app's
// __CFBundleIdentifier (the updater is another app); answers its pid, or -1
// when the variable is unset or the start failed.
pid_t startUpdater();

// The seconds from a hand-off to the quit; none for "never".
std::optional<double> quitDelay();

}  // namespace morvel::sample
