// Apps and the process of the simulated Mac: bundles, the workspace, the
// running applications, and the application, run loop, process and system
// version of the setup itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/bundles.h"
#include "platform/linux/preferences/property_list.h"
#include "platform/process.h"
#include "platform/run_loop.h"
#include "platform/running_applications.h"
#include "platform/system_version.h"
#include "platform/workspace.h"

namespace morvel::linux_platform {

// The info dictionary of the bundle at `bundle`, from where CFBundle takes
// it: Contents/Info-macos.plist when its bytes can be read, else
// Contents/Info.plist, either name matched without regard to case. Null
// when neither can be read, or the one read holds no dictionary (a Mac
// then gives the bundle an empty one), and for a wrapped bundle (a Wrapper
// folder or link and a WrappedBundle link in it), whose info dictionary
// CFBundle takes from elsewhere than Contents, whatever the links lead to.
PlistPtr readInfoDictionary(const std::string& bundle);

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

}  // namespace morvel::linux_platform
