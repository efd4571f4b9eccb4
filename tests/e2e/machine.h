// The machine under test: what an end-to-end case of the built setup needs of
// the computer it runs on, so that every case is written once and runs on the
// simulated Mac here (linux_machine.cpp) and on a Mac itself
// (macos_machine.mm), as the contract suite runs against either platform.
//
// A machine is made for one test and, when it goes, leaves the computer as
// it was: it stops the apps that it or the setup opened, by their pids,
// removes what it installed and puts the preference domains it touches back.
// It writes each change into its journal (journal.h) before it makes it, so
// that a case killed at its timeout, whose machine never goes, is undone all
// the same by the next machine made or by the suite's clean-up.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvel::e2e {

// One alert that a run showed, as its transcript recorded it.
struct AlertSeen {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  std::int64_t response = 0;
  std::array<double, 4> frame{};  // x, y, width, height when it was answered
  // Read back from the window: as the setup left it, just before the modal
  // run began, and during the run, when it was answered (AppKit's modal run
  // may have raised the level by then); none when the transcript's line
  // lacks them.
  std::optional<std::int64_t> levelBeforeRun;
  std::optional<std::uint64_t> collectionBehaviorBeforeRun;
  std::optional<std::int64_t> levelDuringRun;
  std::optional<std::uint64_t> collectionBehaviorDuringRun;
  std::optional<bool> becameKey;
};

// A finished run of the setup.
struct RunResult {
  int status = -1;  // its exit status; 128 + the signal that ended it
  std::vector<AlertSeen> alerts;
  std::string standardError;
  std::vector<std::string> titles() const;
};

// A preference domain as stored: each key with its value written as compact
// JSON (true, 1, 2.5, "text", [..], {"key":..} with keys in order).
using StoredDomain = std::map<std::string, std::string>;

// How to start the installed app for a hand-off: on SIGUSR1 it starts
// `updater --update <its pid>` and quits after `quitDelay` seconds ("never":
// it keeps running). The updater it starts inherits `answers` and
// `transcript` for the setup that it runs.
struct AppLaunch {
  std::filesystem::path updater;  // none: no hand-off
  std::string quitDelay = "0";
  std::string answers;
  std::filesystem::path transcript;  // none: no transcript
};

class Machine {
 public:
  virtual ~Machine() = default;

  // The Applications folder, and where the setup installs Morvel in it.
  virtual std::filesystem::path applications() const = 0;
  std::filesystem::path destination() const { return applications() / "Morvel.app"; }
  // The built setup's executable and the Morvel.app that its bundle carries.
  std::filesystem::path setupExecutable() const;
  std::filesystem::path carriedBundle() const;
  // A folder of the machine's own for the test's files (scripts, logs),
  // removed when the machine goes.
  virtual std::filesystem::path scratch() const = 0;
  // The log that the apps this machine launches write ("started <pid>",
  // "handoff <pid> <updater pid>", "quit <pid>"); apps that the setup opens
  // log there only where the machine hands them its environment (the
  // simulated Mac does, a Mac doesn't).
  std::filesystem::path appLog() const { return scratch() / "morvel-sample.log"; }
  std::vector<std::string> appLogLines() const;

  // Bundles at the destination. A copy of the carried bundle; the same
  // marked as an older build (CFBundleShortVersionString 2.9.56 and a file
  // Contents/Resources/older-build); a foreign app: a folder whose
  // Contents/Info.plist holds `infoPlistBody` (the keys and values of its
  // root dictionary, in XML), or no Info.plist when none is given. Not a
  // bundle: a plain file, or a symbolic link to nothing.
  void installCarried();
  void installOlderBuild();
  void installForeignApp(const std::optional<std::string>& infoPlistBody);
  void installPlainFile();
  void installDanglingLink();

  // Runs the setup with `args` after the program's path and the alerts
  // answered by `answers` (button titles separated by commas), writing its
  // transcript to a new file under the build's e2e-transcripts folder, and
  // waits for its end; a run that hangs is stopped after a minute and says
  // so in its standard error.
  virtual RunResult runSetup(const std::vector<std::string>& args, const std::string& answers) = 0;
  // A new file for a transcript, in the build's e2e-transcripts folder,
  // named after the test.
  std::filesystem::path newTranscript() const;
  // The alerts of a transcript file (none when it is missing).
  virtual std::vector<AlertSeen> readTranscript(const std::filesystem::path& file) const = 0;

  // Starts the app at the destination, as the workspace would, logging to
  // appLog(); its pid once it has logged that it started.
  virtual pid_t launchInstalledApp(const AppLaunch& launch) = 0;
  // Whether `pid` is a live process (not one that has ended).
  virtual bool isRunning(pid_t pid) const = 0;
  // The running instances of the app (com.tarvik.morvel) on this machine.
  virtual std::vector<pid_t> appInstances() const = 0;
  // Stops those instances by their pids and waits until they are gone.
  virtual void stopAppInstances() = 0;

  // The values of `domain` as stored for the current user, read as another
  // process reads them; none when the domain holds nothing.
  virtual std::optional<StoredDomain> storedDomain(const std::string& domain) const = 0;
  // Whether the system's own processes may store keys of their own in the
  // domains a run touches (a Mac's window manager keeps its settings in
  // com.apple.WindowManager), so that a case can only name the keys it knows.
  virtual bool systemStoresPreferences() const = 0;
  // Replaces the stored values of `domain` with `body` (keys and values of a
  // dictionary, in XML), as another process would.
  virtual void storeDomain(const std::string& domain, const std::string& body) = 0;

  // The system's version ("14.6.1", "15.0"); whether the machine can change
  // it, and changing it (only where it can).
  virtual std::string systemVersion() const = 0;
  virtual bool canSetSystemVersion() const = 0;
  virtual void setSystemVersion(const std::string& productVersion) = 0;
  // Whether the system's major version is 15 or later.
  bool atLeast15() const;

  // The visible frame of the primary screen: x, y, width, height.
  virtual std::array<double, 4> primaryVisibleFrame() const = 0;
  // Whether a window of the setup can become key here (a machine whose apps
  // launch in the background may not give it the focus).
  virtual bool canGiveFocus() const = 0;

  // Whether an item can be made immutable here (chattr +i, chflags uchg),
  // and doing so until the machine goes.
  virtual bool canMakeImmutable() const = 0;
  virtual void makeImmutable(const std::filesystem::path& path) = 0;

  // The CFBundleIdentifier of the bundle at `bundle` when it is a string.
  virtual std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) const = 0;
  // The names, as macOS names them, of the extended attributes of the one
  // item at `path`; setting one of them, by that name, on that item.
  virtual std::vector<std::string> attributeNames(const std::filesystem::path& path) const = 0;
  virtual void setAttribute(const std::filesystem::path& path, const std::string& name,
                            const std::string& value) = 0;

  // The text of the install-failure alert when the immutable flag keeps the
  // destination from being replaced, where the machine's platform fixes it
  // (the simulated Mac's own wording); none on a Mac, where it is
  // Foundation's description of the error, which is not documented.
  virtual std::optional<std::string> replaceFailureText() const = 0;

  // Writes `line` into the test's output and appends it to notes.txt in the
  // build's e2e-transcripts folder, for what a case observes that the
  // system decides (Foundation's wording of an error, say).
  void note(const std::string& line) const;

 protected:
  // Copies the bundle `from` to `to` as the system's tools do, keeping
  // links, modes and extended attributes.
  virtual void copyBundle(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Sets CFBundleShortVersionString in the Info.plist of `bundle`.
  virtual void setShortVersion(const std::filesystem::path& bundle, const std::string& version) = 0;
};

// The machine of this build's platform, or none and why not (so that the
// test skips with that reason). Throws std::runtime_error when the machine
// refuses to be used as it stands (the test then fails with the reason).
struct MadeMachine {
  std::unique_ptr<Machine> machine;
  std::string skipReason;
};
// Before it makes the machine, it replays the journals of machines whose
// cases were killed (journal.h), from the build's journal folder or from
// `journals`.
MadeMachine makeMachine();
MadeMachine makeMachine(const std::filesystem::path& journals);

// The build's e2e-transcripts folder: the transcripts, notes.txt, and any
// saved preference domain that could not be put back.
std::filesystem::path transcriptsFolder();

// Whether `done` answers true within `limit`, asked every 10 ms.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done);

}  // namespace morvel::e2e
