/*
 * Carries a setup run from application start-up to opening the installed app. The command line and
 * the bundle found at the destination settle early whether this is an update, and State takes that
 * answer to the later stages. An update waits for the given process where a fresh install asks for
 * consent; both then pass the same checks for a running instance and a foreign app before
 * install() is called. The early ends go through Process::exit, which must not return, since
 * nothing after those calls stops the run.
 */
#include "setup/run.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "identity/identity.h"
#include "platform/platform.h"
#include "setup/alerts/alerts.h"
#include "setup/install/install.h"
#include "setup/process_identifier.h"
#include "setup/tiling/tiling.h"

namespace morvel {

namespace {

// With turns that last their full 0.1 s, a process that stays is looked for about 150 times before
// the wait gives up.
constexpr double kUpdateWaitSeconds = 15.0;
constexpr double kRunLoopTurnSeconds = 0.1;

constexpr const char* kWelcomeTitlePrefix = "Install Morvel™ ";
constexpr const char* kWelcomeText =
    "Setup installs Morvel in Applications and turns off macOS edge, top and Option-drag tiling "
    "for this account on macOS 15 or later.";
constexpr const char* kContinueButton = "Continue";
constexpr const char* kCancelButton = "Cancel";

constexpr const char* kRunningTitle = "Quit Morvel before updating";
constexpr const char* kRunningText =
    "Choose Quit Morvel from the menu bar, then open this installer again.";
constexpr const char* kClashTitle = "Another app is named Morvel";
constexpr const char* kClashText = "Move that app out of Applications first.";
constexpr const char* kInstallFailedTitle = "Couldn’t install Morvel";
constexpr const char* kClosingTitle = "Morvel is installed";
constexpr const char* kClosingText =
    "Enable Morvel in Privacy & Security → Accessibility and Screen & System Audio Recording. "
    "When updating, remove and re-add the app if macOS resets access.";

// An item with no bundle or no identifier gives false, so at the destination it counts as a
// foreign app and never makes the run an update.
bool isTheApp(Bundles& bundles, const FileURL& url) {
  const std::optional<Bundles::Info> bundle = bundles.bundleAtURL(url);
  return bundle && bundle->bundleIdentifier && *bundle->bundleIdentifier == kAppBundleIdentifier;
}

State startUp(Platform& platform, const std::vector<std::string>& args) {
  Application& app = platform.application();
  app.setActivationPolicy(Application::kActivationPolicyRegular);
  app.finishLaunching();
  app.activateIgnoringOtherApps(true);

  FileManager& fm = platform.fileManager();
  FileURL dest = platform.fileURLWithPath(kDestinationPath);
  // Stays empty when the main bundle has no resource URL, and install() then throws. A path set
  // here isn't checked for existence.
  std::optional<FileURL> source;
  if (const std::optional<FileURL> resources = platform.bundles().mainBundleResourceURL()) {
    source = resources->appendingPathComponent(kAppBundleName);
  }
  // Has to come before the return, which moves `dest` into the State.
  const std::optional<std::int32_t> awaitedPid = handOffProcess(args, platform.bundles(), dest);
  return State{fm, std::move(dest), std::move(source), awaitedPid};
}

bool welcomeAccepted(AlertEnvironment& alerts) {
  const std::shared_ptr<Alert> alert = alerts.factory.makeAlert();
  alert->setMessageText(std::string(kWelcomeTitlePrefix) + kSetupVersion);
  alert->setInformativeText(kWelcomeText);
  // Continue must be added first: the answer is compared with the first button's return value, and
  // any other response counts as declining.
  alert->addButtonWithTitle(kContinueButton);
  alert->addButtonWithTitle(kCancelButton);
  return runOnPrimary(alert, alerts) == Alert::kFirstButtonReturn;
}

}  // namespace

std::optional<std::int32_t> handOffProcess(const std::vector<std::string>& args, Bundles& bundles,
                                           const FileURL& dest) {
  if (args.size() != 3 || args[1] != kUpdateSwitch) return std::nullopt;
  const std::optional<std::int32_t> pid = parseProcessIdentifier(args[2]);
  if (!pid || !isTheApp(bundles, dest)) return std::nullopt;
  return pid;
}

// Returns nothing, so a wait that ran out looks the same as a process that ended; runSetup()
// therefore looks for running instances itself. The list is fetched anew on each pass, and
// instances with another identifier don't prolong the wait.
void awaitExit(RunningApplications& running, RunLoop& runLoop, std::int32_t pid) {
  const double deadline = runLoop.now() + kUpdateWaitSeconds;
  while (runLoop.now() < deadline) {
    bool found = false;
    for (const std::int32_t candidate : running.processIdentifiers(kAppBundleIdentifier)) {
      if (candidate == pid) {
        found = true;
        break;
      }
    }
    if (!found) return;
    runLoop.runUntilDate(runLoop.now() + kRunLoopTurnSeconds);
  }
}

int runSetup(Platform& platform, const std::vector<std::string>& args) {
  const State state = startUp(platform, args);
  AlertEnvironment alerts = AlertEnvironment::of(platform);
  Process& process = platform.process();

  if (state.awaitedPid) {
    awaitExit(platform.runningApplications(), platform.runLoop(), *state.awaitedPid);
  } else if (!welcomeAccepted(alerts)) {
    process.exit(0);
  }

  // Any instance counts here: in a hand-off, the awaited one when the wait
  // ran out, or another one.
  if (!platform.runningApplications().processIdentifiers(kAppBundleIdentifier).empty()) {
    notice(alerts, kRunningTitle, kRunningText);
    process.exit(1);
  }

  // An empty destination passes, and so does an installed copy of the app, which install() then
  // replaces.
  if (state.fm.fileExists(state.dest.path()) && !isTheApp(platform.bundles(), state.dest)) {
    notice(alerts, kClashTitle, kClashText);
    process.exit(1);
  }

  const InstallEnvironment installEnv{state.fm, platform.extendedAttributes(), platform.uuids(),
                                      platform.errors()};
  std::optional<std::string> failure;
  try {
    install(installEnv, state.source, state.dest);
  } catch (const Error& error) {
    failure = error.localizedDescription();
  } catch (const std::exception& error) {
    // Not expected from a platform, but still the one alert, not a crash.
    failure = error.what();
  }
  if (failure) {
    notice(alerts, kInstallFailedTitle, *failure);
    // Whatever is installed now (the old app after a failed replace) starts
    // again, so that an update never leaves the user without the app.
    if (state.updating()) platform.workspace().openURL(state.dest);
    process.exit(1);
  }

  runTilingStage({platform.systemVersion(), platform.preferences(), platform.standardUserDefaults()},
                 alerts, state.updating());

  // A successful update ends without this notice. On a fresh install the notice is modal, so the
  // app opens only after the user has dismissed it.
  if (!state.updating()) notice(alerts, kClosingTitle, kClosingText);
  platform.workspace().openURL(state.dest);
  return 0;
}

}  // namespace morvel
