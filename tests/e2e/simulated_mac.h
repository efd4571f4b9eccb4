// Support for end-to-end tests: a simulated Mac in a temporary folder, runs
// of the built setup against it, and what they leave behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/domains.h"
#include "tests/e2e/tree_listing.h"
#include "tests/support/immutable_flag.h"
#include "tests/support/temp_folder.h"

namespace morvel::e2e {

namespace fs = std::filesystem;

// The built setup and the bundle it carries.
fs::path setupExecutable();
fs::path carriedBundle();

// The live processes whose environment names the simulated Mac of `root`:
// its root, or its app's log (so that an app handed the root in another
// spelling is found too).
std::vector<pid_t> processesOfRoot(const fs::path& root);
// Stops them by their pids and waits until they are gone.
void stopProcessesOfRoot(const fs::path& root);

// A fresh root with an empty Applications folder, removed with everything in
// it on destruction, after every process that runs against it (the setup,
// the apps it opened) has been stopped by its pid.
class SimulatedMac {
 public:
  SimulatedMac();
  ~SimulatedMac();
  SimulatedMac(const SimulatedMac&) = delete;
  SimulatedMac& operator=(const SimulatedMac&) = delete;

  const fs::path& root() const { return root_; }
  fs::path applications() const { return root_ / "Applications"; }
  fs::path dest() const { return applications() / "Morvel.app"; }
  fs::path home() const;  // Users/<login name>
  fs::path preferencesFile(const std::string& domain) const;
  fs::path managedPreferencesFile(const std::string& domain) const;
  fs::path systemVersionFile() const;
  // Where the sample app logs its events ("started <pid>", ...).
  fs::path appLog() const { return root_ / "morvel-sample.log"; }
  std::vector<std::string> appLogLines() const;
  // How often the app has started (lines "started <pid>" of its log).
  std::size_t appStarts() const;
  // Whether it has started at least `times` times, or does within 10 s.
  bool awaitAppStarts(std::size_t times) const;

  // Installs a copy of the carried bundle at dest, marked as an older build.
  void installOlderApp();
  void setSystemVersion(const std::string& productVersion);

  // Starts the app at dest as the workspace would (a process of its own,
  // with the app's identifier and this root in its environment), and waits
  // until it has logged that it started.
  pid_t launchInstalledApp(const std::map<std::string, std::string>& extraEnv = {});

  // Live processes whose environment names this root, or the app's log of
  // this Mac (so that an app handed a root in another spelling is found too).
  std::vector<pid_t> processes() const;
  // Those of them that carry the app's identifier (kAppBundleIdentifier): the
  // running instances of the app.
  std::vector<pid_t> appInstances() const;
  // Stops `processes()` by their pids and waits until they are gone.
  void stopProcesses() const;
  // Marks a path immutable (chattr +i); undone on destruction.
  void makeImmutable(const fs::path& path);

 private:
  test_support::TempFolder folder_;
  fs::path root_;
  // Cleared before the folder is removed.
  std::vector<std::unique_ptr<test_support::ImmutableFlag>> immutable_;
};

struct SetupRun {
  int status = -1;
  std::vector<nlohmann::json> alerts;  // the transcript, one object per alert
  std::string standardError;
  std::string terminal;  // what it printed at the terminal, when it had one
  fs::path transcript;   // the file the alerts were written to
  std::vector<std::string> titles() const;
  // The text of the last alert; empty when there was none.
  std::string lastText() const;
};

// Runs the setup against `mac` with `args` after the program's path, the
// alerts answered by `answers` (comma-separated button titles), and waits
// for it to exit; a run that hangs is killed after a minute and says so in
// its standard error. `extraEnv` adds to or overrides that environment.
SetupRun runSetup(const SimulatedMac& mac, const std::vector<std::string>& args = {},
                  const std::string& answers = "",
                  const std::map<std::string, std::string>& extraEnv = {});
// The same with another build of the setup.
SetupRun runSetupAt(const fs::path& executable, const SimulatedMac& mac,
                    const std::vector<std::string>& args, const std::string& answers,
                    const std::map<std::string, std::string>& extraEnv = {});
// The same from the working folder `cwd` (a relative MORVEL_SETUP_ROOT in
// `extraEnv` names a folder from there).
SetupRun runSetupFrom(const fs::path& cwd, const SimulatedMac& mac,
                      const std::vector<std::string>& args, const std::string& answers,
                      const std::map<std::string, std::string>& extraEnv = {});
// Runs the setup as a user at a terminal does: its standard input and output
// are a pseudo-terminal and MORVEL_SETUP_ANSWERS is unset, so that it asks
// there. `typed` is written to the terminal at once, as if typed ahead; a
// Ctrl-D ("\x04") at the start of a line ends the input.
SetupRun runSetupAtTerminal(const SimulatedMac& mac, const std::string& typed);

// The environment a run of the setup against `mac` gets: this process's,
// less anything that changes how the setup or the sample app behaves, plus
// the simulated Mac's root, `answers`, `transcript`, the app's log, and then
// `extraEnv` (which adds to or overrides all that).
std::vector<std::string> setupEnvironment(const SimulatedMac& mac, const fs::path& transcript,
                                          const std::string& answers,
                                          const std::map<std::string, std::string>& extraEnv);

}  // namespace morvel::e2e
