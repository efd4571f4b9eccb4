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
//                      of the setup's settings in the environment (every
//                      MORVEL_SETUP_* variable); platform_options.h: the
//                      options
//   files.h            the file manager, extended attributes, UUIDs and
//                      POSIX errors, with their own map
//   fault_hook.h       MORVEL_SETUP_FAULTS: what it names, and the wrappers
//                      that platform.cpp puts around the file services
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
//                      they share, and their factories)
//   preferences.cpp    Preferences and UserDefaults, on the property-list
//                      files of plist_file.cpp, checked by plist_guard.cpp
//                      (preferences.h: their contract and factory)
//   bundles.cpp        Bundles, and the resources folder of an executable
//   running_applications.cpp  RunningApplications
//   workspace.cpp      Workspace
//   application.cpp    Application
//   run_loop.cpp       RunLoop (and the clock)
//   process.cpp        Process, and flushAndExit()
//   system_version.cpp SystemVersion, from SystemVersion.plist
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/answer_source.h"
#include "platform/linux/desktop.h"
#include "platform/linux/platform_options.h"
#include "platform/linux/preferences.h"
#include "platform/linux/transcript.h"
#include "platform/platform.h"

namespace morvel::linux_platform {

// ---------------------------------------------------------------------------
// The services that have no header of their own (the desktop's are in
// desktop.h, the preferences' in preferences.h, the files' in files.h).

// No-ops: Linux has nothing to activate.
std::unique_ptr<Application> makeApplication();

// `resources`: the folder mainBundleResourceURL() answers, or none.
std::unique_ptr<Bundles> makeBundles(std::optional<std::string> resources);

// resourcesFolderOf(executable) (platform_options.h) when that folder
// exists; else none.
std::optional<std::string> resourcesOfExecutable(const std::string& executable);
// resourcesOfExecutable(/proc/self/exe).
std::optional<std::string> resourcesOfRunningExecutable();

// The live processes of the same user whose environment has
// __CFBundleIdentifier=<id> and MORVEL_SETUP_ROOT naming `root` (compared as
// canonical paths), zombies and the calling process excluded, pids ascending.
std::unique_ptr<RunningApplications> makeRunningApplications(const std::string& root);

// The workspace of the Mac whose "/" is `root` (resolved with
// absoluteRoot(), which throws for a root that can't be resolved). Opens a
// bundle by starting Contents/MacOS/<CFBundleExecutable> detached (a
// session of its own, not a child of the caller, working folder "/",
// standard input and output on /dev/null, no other file descriptor) with
// the caller's environment at the time of the call, less every
// MORVEL_SETUP_* variable and __CFBundleIdentifier, plus
// MORVEL_SETUP_ROOT=<the absolute root> and __CFBundleIdentifier=<the
// bundle's identifier> (when it has one). An app with that identifier that
// already runs on this root (as `running` lists it: makeRunningApplications
// of the same root) is not started again: openURL answers true, as a Mac
// brings the running instance forward. Openings on one root take turns (an
// exclusive flock on the root folder, waited for at most a few seconds), so
// racing ones start one instance.
std::unique_ptr<Workspace> makeWorkspace(const std::string& root,
                                         std::unique_ptr<RunningApplications> running);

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

// `root` resolved as the kernel resolves a path (realpath(3)): absolute, a
// relative root taken from the working folder, every symbolic link followed
// before the ".." that comes after it, no "." or ".." components, no link
// left and no final slash ("/" stays "/"). That is the root the platform
// checks, works on and hands on to the apps it opens. Throws
// std::runtime_error, naming MORVEL_SETUP_ROOT and the reason, when `root`
// can't be resolved: a root that does not exist (or that a link in it can't
// reach) is refused, never made or guessed at.
std::string absoluteRoot(const std::string& root);

// Builds every service from `options` (platform_options.h). Throws
// std::runtime_error with a message for standard error when the root can't
// be resolved or is not a folder, the login name can't be found, or the
// system version file is unusable.
std::unique_ptr<Platform> makeLinuxPlatform(PlatformOptions options);

}  // namespace morvel::linux_platform
