// The setup's run, from start-up to exit, and its program-wide state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "identity/identity.h"
#include "platform/bundles.h"
#include "platform/file_manager.h"
#include "platform/run_loop.h"
#include "platform/running_applications.h"
#include "platform/url.h"

namespace morvel {

class Platform;

// The installed app's place (its identifier: identity/identity.h).
inline constexpr const char* kAppBundleName = "Morvel.app";
inline constexpr const char* kDestinationPath = "/Applications/Morvel.app";
inline constexpr const char* kUpdateSwitch = "--update";

// Set once at start-up, in this order, before anything is shown; never
// changed afterwards. It holds what the later stages read: the shared
// application object and the command line are used by the start-up alone.
struct State {
  FileManager& fm;
  FileURL dest;                   // "/Applications/Morvel.app"
  std::optional<FileURL> source;  // Morvel.app in the setup's resources, if it has any
  // The process an update hand-off waits for, parsed from the command line
  // once; none for a fresh install.
  std::optional<std::int32_t> awaitedPid;

  // An update hand-off, not a fresh install.
  bool updating() const { return awaitedPid.has_value(); }
};

// The process to wait for when `args` (the program's path first) and the
// bundle at `dest` make the run an update hand-off: exactly
// `<program> --update <pid>`, and a bundle with the app's identifier
// installed at `dest`; none otherwise. The bundle is looked at only for a
// command line of that form.
std::optional<std::int32_t> handOffProcess(const std::vector<std::string>& args, Bundles& bundles,
                                           const FileURL& dest);

// The update wait: polls the running instances of the app until none has
// `pid` or 15 seconds have passed since the call, turning the run loop for
// 0.1 s between passes. A process already gone ends it without a turn.
void awaitExit(RunningApplications& running, RunLoop& runLoop, std::int32_t pid);

// The whole run. Returns 0 after a completed run; every other end goes
// through Process::exit at that point: 0 when the user declines the
// welcome alert, 1 after the alert of a refusal or a failure.
int runSetup(Platform& platform, const std::vector<std::string>& args);

}  // namespace morvel
