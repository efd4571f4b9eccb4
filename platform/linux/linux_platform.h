// The simulated Mac: factories of the Linux platform services (private to
// platform/linux, main's makePlatform() and the tests of tests/linux).
//
// Every service is built on its own here so that tests can build it on a
// temporary root; makeLinuxPlatform() puts them together the way
// makePlatform() does. The folder MORVEL_SETUP_ROOT stands for the Mac's
// "/": the files, preferences and system version of the simulated Mac are
// inside it. None of the services takes a decision of the setup's: they do
// what the Mac's primitives do, on real files and processes.
//
// Where each service is:
//   platform.cpp       the Platform; optionsFromEnvironment(), the one reader
//                      of the environment (every MORVEL_SETUP_* variable)
//   files.h            the file manager, extended attributes, UUIDs and
//                      POSIX errors, with their own map
//   alert.cpp          AlertFactory, Alert and Window: the modal run
//   answer_list.cpp    the answers given in advance (MORVEL_SETUP_ANSWERS)
//   terminal_answers.cpp  the answers typed at a terminal, through the
//                      terminal's input and output in terminal.cpp
//                      (both are AnswerSources, answer_source.h)
//   transcript.cpp     the record of the alerts shown (MORVEL_SETUP_TRANSCRIPT)
//   alert_window_size.cpp  the size of an alert's window
//   screens.cpp        Screens
//   notification_center.cpp  NotificationCenter
//   main_queue.cpp     MainQueue
//   desktop.cpp        those four services made together (desktop.h: what
//                      they share)
//   preferences.cpp    Preferences and UserDefaults, on the property-list
//                      files of plist_file.cpp, checked by plist_guard.cpp
//   bundles.cpp        Bundles
//   running_applications.cpp  RunningApplications
//   workspace.cpp      Workspace
//   application.cpp    Application
//   run_loop.cpp       RunLoop (and the clock)
//   process.cpp        Process, and flushAndExit()
//   system_version.cpp SystemVersion, from SystemVersion.plist
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/answer_source.h"
#include "platform/linux/files.h"
#include "platform/linux/transcript.h"
#include "platform/platform.h"

namespace morvel::linux_platform {

// ---------------------------------------------------------------------------
// Alerts, screens, the notification centre and the main queue.

// The size that layout() gives an alert's window, derived from its texts:
//   L = the longest line, in code points, of the title, the text and the
//       button titles (lines split at '\n');
//   width  = clamp(40 + 7 × L, 420, 640);
//   C      = (width − 40) / 7 columns (integer division);
//   lines(s) = 0 for an empty s, else the sum over its lines of
//              max(1, ⌈length / C⌉);
//   height = 100 + 20 × lines(title) + 16 × lines(text) + 32 × buttons.
// A window that was never laid out has size 0 × 0; every window starts at
// the origin (0, 0), off centre, so that centring shows.
Size alertWindowSize(const std::string& title, const std::string& text,
                     const std::vector<std::string>& buttons);

// The primary screen of the simulated Mac: 1440 × 900 points, visible frame
// (0, 70, 1440, 805).
inline constexpr Rect kPrimaryVisibleFrame{{0, 70}, {1440, 805}};

// The alert factory, the screens, the notification centre and the main queue
// work together (runModal() makes its window key and serves the main queue),
// so they are made together and share their state.
struct Desktop {
  std::unique_ptr<AlertFactory> alerts;
  std::unique_ptr<Screens> screens;
  std::unique_ptr<NotificationCenter> notificationCenter;
  std::unique_ptr<MainQueue> mainQueue;
  // Runs every block pending in mainQueue, including the ones queued while
  // it runs, on the calling thread.
  std::function<void()> serveMainQueue;
};
// Alerts are answered by `answers`, and recorded in `transcript` when there
// is one.
Desktop makeDesktop(std::unique_ptr<AnswerSource> answers,
                    std::unique_ptr<Transcript> transcript = nullptr);

// ---------------------------------------------------------------------------
// Preferences and user defaults (CFPreferences, NSUserDefaults).
//
// Domain D of the current user lives in
// <root>/Users/<login>/Library/Preferences/<D>.plist; a value in
// <root>/Library/Managed Preferences/<login>/<D>.plist wins on read
// (copyUserValue reads the user's own file alone, through the same cache). Reads
// come from a per-domain cache loaded on the first read and refreshed by
// every appSynchronize(D); sets and removals are pending until then and not
// visible to reads before it. appSynchronize(D) with pending changes reads
// the user file fresh, applies them and replaces the file atomically (binary
// plist, mode 0600, the folders made when missing), then reads both files
// again. It answers false when the file can't be written, or when an
// existing user or managed file can't be read or parsed as a dictionary
// (a file that parsePlist() refuses included), or when the user's file would
// not survive being written back (plist_file.h: faithfulBinaryPlist) or a
// pending key or value holds a NUL: a false answer means that nothing was
// written.
// The pending changes are dropped either way, as CFPreferences drops them
// after a failed write: a later synchronise does not retry them. Domains
// that are empty, ".", "..", or contain '/' have no file: reads find
// nothing, sets are ignored, synchronise answers false.
//
// Values that setAppValue is given must come from these preferences (read
// earlier, or booleanFalse()); the very node is written back. Others are
// ignored.

inline constexpr const char* kSetupDefaultsDomain = "com.tarvik.morvel.setup";

struct PreferenceServices {
  std::unique_ptr<Preferences> preferences;
  // The domain kSetupDefaultsDomain through the same store and cache.
  std::unique_ptr<UserDefaults> userDefaults;
};
PreferenceServices makePreferenceServices(const std::string& root, const std::string& loginName);

// ---------------------------------------------------------------------------
// The other services.

// No-ops: Linux has nothing to activate.
std::unique_ptr<Application> makeApplication();

// `resources`: the folder mainBundleResourceURL() answers, or none.
std::unique_ptr<Bundles> makeBundles(std::optional<std::string> resources);

// The resources folder of the running executable's bundle: for
// /proc/self/exe = <bundle>/Contents/MacOS/<exe>, <bundle>/Contents/Resources
// when that folder exists; else none.
std::optional<std::string> resourcesOfRunningExecutable();

// The live processes of the same user whose environment has
// __CFBundleIdentifier=<id> and MORVEL_SETUP_ROOT naming `root` (compared as
// canonical paths), zombies and the calling process excluded, pids ascending.
std::unique_ptr<RunningApplications> makeRunningApplications(const std::string& root);

// The workspace of the Mac whose "/" is `root` (made absolute with
// absoluteRoot()). Opens a bundle by starting Contents/MacOS/<CFBundleExecutable>
// detached (a session of its own, not a child of the caller, working folder
// "/", standard input and output on /dev/null, no other file descriptor)
// with the caller's environment at the time of the call, less every
// MORVEL_SETUP_* variable and __CFBundleIdentifier, plus
// MORVEL_SETUP_ROOT=<the absolute root> and __CFBundleIdentifier=<the
// bundle's identifier> (when it has one). An app with that identifier that
// already runs on this root (makeRunningApplications(root)) is not started
// again: openURL answers true, as a Mac brings the running instance forward.
// Openings on one root take turns (an exclusive flock on the root folder,
// waited for at most a few seconds), so racing ones start one instance.
std::unique_ptr<Workspace> makeWorkspace(const std::string& root);

// now(): CLOCK_REALTIME in seconds. runUntilDate(): calls `serveMainQueue`
// (when given) and sleeps until the date.
std::unique_ptr<RunLoop> makeRunLoop(std::function<void()> serveMainQueue = {});

// exit(status): flushes standard output and error, then std::exit(status).
std::unique_ptr<Process> makeProcess();
[[noreturn]] void flushAndExit(int status);

// ProductVersion of <root>/System/Library/CoreServices/SystemVersion.plist
// ("14.6.1", "15.0": one or more dot-separated decimal components, compared
// component-wise, missing ones 0); 15.0 when the file is absent. Throws
// std::runtime_error naming the file when it exists but can't be read or
// parsed or has no usable ProductVersion.
std::unique_ptr<SystemVersion> makeSystemVersion(const std::string& root);

// ---------------------------------------------------------------------------
// The whole platform.

// How alerts are answered and recorded.
struct AlertOptions {
  enum class Source {
    kList,      // makeAnswerList(answers)
    kTerminal,  // makeTerminalAnswers(terminalInput, terminalOutput)
  };
  Source source = Source::kList;
  std::vector<std::string> answers;  // kList: button titles, in order
  int terminalInput = 0;             // kTerminal: a file descriptor
  int terminalOutput = 1;            // kTerminal: a file descriptor
  // When not empty, the file of the Transcript.
  std::string transcriptPath;
};

struct PlatformOptions {
  // The folder that stands for the Mac's "/". Must be an existing folder;
  // kept as an absolute path.
  std::string root;
  // The resources folder: none means "from the running executable"
  // (resourcesOfRunningExecutable()); an empty string means no resources
  // folder; anything else is that folder.
  std::optional<std::string> resources;
  // The login name; none means the name of the effective user
  // (getpwuid(geteuid())), else fallbackLoginName.
  std::optional<std::string> loginName;
  // The login name when the user database knows none for the effective
  // user; none: the platform can't be made then.
  std::optional<std::string> fallbackLoginName;
  AlertOptions alerts;
  // The faults that the file manager and the extended attributes inject
  // (files.h); none by default.
  FileFaults fileFaults;
};

// `root` as an absolute path without "." or ".." components nor a final
// slash ("/" stays "/"): the root the platform works on and hands on to the
// apps it opens.
std::string absoluteRoot(const std::string& root);

// Builds every service. Throws std::runtime_error with a message for
// standard error when the root is not a folder, the login name can't be
// found, or the system version file is unusable.
std::unique_ptr<Platform> makeLinuxPlatform(PlatformOptions options);

// The options of the environment, read once, by this function alone:
//   root               MORVEL_SETUP_ROOT (missing or empty → throws
//                      std::runtime_error)
//   alerts.source      kTerminal when standard input is a terminal and
//                      MORVEL_SETUP_ANSWERS is unset (then alerts are
//                      printed on standard output), else kList
//   alerts.answers     parseAnswerList(MORVEL_SETUP_ANSWERS); set but empty
//                      means no answers
//   alerts.transcriptPath  MORVEL_SETUP_TRANSCRIPT
//   fileFaults         parseFileFaults(MORVEL_SETUP_FAULTS)
//   fallbackLoginName  the first of $LOGNAME and $USER that is set, not
//                      empty and without '/'
// resources and loginName stay none: from the running executable and the
// user database.
PlatformOptions optionsFromEnvironment();

}  // namespace morvel::linux_platform
