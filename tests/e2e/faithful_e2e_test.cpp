// The simulated Mac behaves as a Mac where a careless user or a racing
// hand-off would tell the difference: odd roots, the environment of
// the app it opens, opening an app that already runs, end of input at the
// terminal.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "tests/e2e/simulated_mac.h"
#include "tests/support/alert_titles.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"

namespace morvel::e2e {
namespace {

using test_support::environmentOf;
using test_support::eventually;
using test_support::isRunning;
using test_support::kClosing;
using test_support::kRunning;
using test_support::kWelcome;

// The one running instance of the app, once there is one.
std::optional<pid_t> theInstance(const SimulatedMac& mac) {
  std::vector<pid_t> instances;
  eventually([&] { return !(instances = mac.appInstances()).empty(); });
  if (instances.size() != 1) return std::nullopt;
  return instances[0];
}

// The variables of a process's environment whose names start with `prefix`,
// sorted.
std::vector<std::string> variablesOf(pid_t pid, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& variable : environmentOf(pid)) {
    if (variable.rfind(prefix, 0) == 0) found.push_back(variable);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// An updater for the sample app's hand-off: runs `copies` setups at once
// with the app's arguments and writes the exit status of the i-th to
// <root>/status-<i> when it is done.
fs::path writeUpdater(const SimulatedMac& mac, int copies) {
  const fs::path folder = mac.root();
  const fs::path updater = mac.root() / "updater.sh";
  std::ofstream script(updater);
  script << "#!/bin/sh\n"
         << "i=0\n"
         << "while [ $i -lt " << copies << " ]; do\n"
         << "  i=$((i + 1))\n"
         << "  ( \"" << setupExecutable().string() << "\" \"$@\"\n"
         << "    echo $? > \"" << folder.string() << "/status-$i.tmp\"\n"
         << "    mv \"" << folder.string() << "/status-$i.tmp\" \"" << folder.string()
         << "/status-$i\" ) &\n"
         << "done\n"
         << "wait\n";
  script.close();
  fs::permissions(updater, fs::perms::owner_all);
  return updater;
}

// The exit statuses of the `copies` setups of writeUpdater, once all are in.
std::optional<std::vector<int>> updaterStatuses(const SimulatedMac& mac, int copies,
                                                std::chrono::seconds limit) {
  const auto path = [&](int i) { return mac.root() / ("status-" + std::to_string(i)); };
  const bool done = eventually(
      [&] {
        for (int i = 1; i <= copies; ++i) {
          if (!fs::exists(path(i))) return false;
        }
        return true;
      },
      limit);
  if (!done) return std::nullopt;
  std::vector<int> statuses;
  for (int i = 1; i <= copies; ++i) {
    int status = -1;
    std::ifstream(path(i)) >> status;
    statuses.push_back(status);
  }
  return statuses;
}

// A root whose text names another folder than the one the kernel resolves:
// relative to the folder the setup starts in, or with a link before a "..",
// which the kernel follows first ("<elsewhere>/link/.." is the simulated
// Mac's root when the link leads into it, and <elsewhere> lexically). The
// setup installs into the kernel's folder and hands the app that folder,
// absolute; the next setup from the same folder sees the app running and
// leaves its bundle alone.
TEST(FaithfulEndToEnd, OddRootsAreHandedOnAsTheKernelResolvesThem) {
  struct Case {
    const char* name;
    // Where the setup starts and the root it is given.
    std::function<std::pair<fs::path, std::string>(const SimulatedMac&, const fs::path&)> root;
  };
  const Case cases[] = {
      {"a relative root",
       [](const SimulatedMac& mac, const fs::path&) {
         return std::pair(mac.root().parent_path(), "./" + mac.root().filename().string());
       }},
      {"a link before ..",
       [](const SimulatedMac& mac, const fs::path& elsewhere) {
         fs::create_directory_symlink(mac.applications(), elsewhere / "link");
         return std::pair(elsewhere, std::string("link/.."));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMac mac;
    const test_support::TempFolder elsewhere;
    const auto [from, root] = c.root(mac, elsewhere.path());
    const std::map<std::string, std::string> odd = {{"MORVEL_SETUP_ROOT", root}};
    const SetupRun run = runSetupFrom(from, mac, {}, "Continue", odd);
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
    EXPECT_TRUE(fs::exists(mac.dest() / "Contents/Info.plist"));
    EXPECT_FALSE(fs::exists(elsewhere / "Applications"));
    const std::optional<pid_t> app = theInstance(mac);
    ASSERT_TRUE(app.has_value()) << "not exactly one instance";
    EXPECT_EQ(variablesOf(*app, "MORVEL_SETUP_ROOT="),
              std::vector<std::string>{"MORVEL_SETUP_ROOT=" + fs::canonical(mac.root()).string()});

    const auto before = listTree(mac.dest());
    const SetupRun again = runSetupFrom(from, mac, {}, "Continue", odd);
    EXPECT_EQ(again.status, 1) << again.standardError;
    EXPECT_EQ(again.titles(), (std::vector<std::string>{kWelcome, kRunning}));
    EXPECT_EQ(listTree(mac.dest()), before);
    EXPECT_TRUE(isRunning(*app));
  }
}

// The answers, transcript and faults of one run would break the app's next
// hand-off: a failing replace, then an answer that names no button of the
// install-failed alert.
TEST(FaithfulEndToEnd, TheOpenedAppInheritsNoneOfTheSetupsSettings) {
  SimulatedMac mac;
  const fs::path updater = writeUpdater(mac, 1);
  // A fresh install moves the bundle in, so a failing replace doesn't touch
  // this run.
  const SetupRun run = runSetup(mac, {}, "Continue,OK,Continue",
                                {{"MORVEL_SETUP_FAULTS", "replace"},
                                 {"MORVEL_SAMPLE_UPDATER", updater.string()},
                                 {"MORVEL_SAMPLE_QUIT_DELAY", "0.2"}});
  ASSERT_EQ(run.status, 0) << run.standardError;
  ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  const std::optional<pid_t> app = theInstance(mac);
  ASSERT_TRUE(app.has_value()) << "not exactly one instance";
  EXPECT_EQ(variablesOf(*app, "MORVEL_SETUP_"),
            std::vector<std::string>{"MORVEL_SETUP_ROOT=" + mac.root().string()});
  // Not a setting of the setup: the app's own, passed on.
  EXPECT_EQ(variablesOf(*app, "MORVEL_SAMPLE_UPDATER="),
            std::vector<std::string>{"MORVEL_SAMPLE_UPDATER=" + updater.string()});

  // Its signal handlers are in place once it has logged that it started.
  const std::vector<std::string> expectedLog = {"started " + std::to_string(*app)};
  ASSERT_TRUE(eventually([&] { return mac.appLogLines() == expectedLog; }));
  kill(*app, SIGUSR1);
  const std::optional<std::vector<int>> statuses = updaterStatuses(mac, 1, std::chrono::seconds(40));
  ASSERT_TRUE(statuses.has_value()) << "the hand-off did not finish";
  EXPECT_EQ(*statuses, std::vector<int>{0});
  EXPECT_EQ(listTree(mac.dest()), listTree(carriedBundle()));
  EXPECT_TRUE(eventually([&] { return mac.appStarts() == 2; })) << "the app was not reopened";
  const std::optional<pid_t> reopened = theInstance(mac);
  ASSERT_TRUE(reopened.has_value()) << "not exactly one instance";
  EXPECT_NE(*reopened, *app);
}

// Each of five setups that the app's hand-off starts at once opens the app
// at its end (or finds it running and refuses); on a Mac the second opening
// of a running app brings it forward, so one instance runs afterwards.
TEST(FaithfulEndToEnd, FiveRacingHandOffsLeaveOneInstance) {
  SimulatedMac mac;
  mac.installOlderApp();
  const fs::path updater = writeUpdater(mac, 5);
  const pid_t old = mac.launchInstalledApp(
      {{"MORVEL_SAMPLE_UPDATER", updater.string()}, {"MORVEL_SAMPLE_QUIT_DELAY", "0.5"}});
  kill(old, SIGUSR1);
  const std::optional<std::vector<int>> statuses = updaterStatuses(mac, 5, std::chrono::seconds(90));
  ASSERT_TRUE(statuses.has_value()) << "the hand-offs did not finish";
  EXPECT_NE(std::find(statuses->begin(), statuses->end(), 0), statuses->end());
  for (const int status : *statuses) EXPECT_TRUE(status == 0 || status == 1) << status;
  EXPECT_FALSE(isRunning(old));
  EXPECT_EQ(listTree(mac.dest()), listTree(carriedBundle()));
  EXPECT_EQ(entriesExcept(mac.applications(), "Morvel.app"), std::vector<std::string>{});
  // Every setup has ended, so every opening is done: one instance, started
  // once after the old app.
  EXPECT_EQ(mac.appInstances().size(), 1u);
  EXPECT_EQ(mac.appStarts(), 2u);
}

// The signal masks of the lines "SigBlk:", "SigIgn:" (and the others) of
// /proc/<pid>/status, less the signals between 32 and SIGRTMIN, which the C
// library keeps for itself (glibc's posix_spawn leaves them ignored in the
// child).
std::map<std::string, std::uint64_t> signalMasks(const std::string& status) {
  std::map<std::string, std::uint64_t> masks;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Sig", 0) != 0) continue;
    std::istringstream fields(line);
    std::string name, hex;
    fields >> name >> hex;
    std::uint64_t mask = std::stoull(hex, nullptr, 16);
    for (int reserved = 32; reserved < SIGRTMIN; ++reserved) mask &= ~(1ull << (reserved - 1));
    masks[name] = mask;
  }
  return masks;
}

// The updater of the case below: this test program, started by the app
// with a filter that runs this case alone. It keeps the dispositions and the
// mask it was started with (a shell would not do: Debian's dash clears its
// mask as it starts), writes its lines "SigBlk:" and "SigIgn:" to the file
// MORVEL_TEST_SIGNALS names, and ends.
TEST(FaithfulEndToEnd, DISABLED_TheUpdaterThatSaysItsSignals) {
  const char* file = std::getenv("MORVEL_TEST_SIGNALS");
  ASSERT_NE(file, nullptr);
  std::istringstream status(test_support::readFile("/proc/self/status"));
  std::string lines;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) lines += line + "\n";
  }
  const std::string written = std::string(file) + ".tmp";
  std::ofstream(written) << lines;
  std::filesystem::rename(written, file);
}

// An ignored signal stays ignored across exec, and so does a blocked one; an
// app may ignore some (its own: SIGCHLD; on a Mac the ones its dispatch
// sources take, SIGTERM among them) and have others ignored or blocked by
// whatever started it (nohup, say). The updater it starts has every signal
// at its default action and none blocked, so that SIGTERM ends the setup it
// runs. Here the app starts with SIGHUP and SIGQUIT ignored and SIGUSR2
// blocked.
TEST(FaithfulEndToEnd, TheUpdaterStartsWithNoSignalIgnoredOrBlocked) {
  SimulatedMac mac;
  mac.installOlderApp();
  const fs::path signals = mac.root() / "updater-signals";
  pid_t app = -1;
  {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction hangUp {}, quit {};
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &hangUp), 0);
    ASSERT_EQ(sigaction(SIGQUIT, &ignore, &quit), 0);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    app = mac.launchInstalledApp(
        {{"MORVEL_SAMPLE_UPDATER", test_support::selfExecutable().string()},
         {"GTEST_FILTER", "FaithfulEndToEnd.DISABLED_TheUpdaterThatSaysItsSignals"},
         {"GTEST_ALSO_RUN_DISABLED_TESTS", "1"},
         {"MORVEL_TEST_SIGNALS", signals.string()}});
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGHUP, &hangUp, nullptr);
    sigaction(SIGQUIT, &quit, nullptr);
  }
  const auto bit = [](int signal) { return std::uint64_t{1} << (signal - 1); };
  std::map<std::string, std::uint64_t> ofTheApp =
      signalMasks(test_support::readFile("/proc/" + std::to_string(app) + "/status"));
  const std::uint64_t ignored = bit(SIGHUP) | bit(SIGQUIT) | bit(SIGCHLD);
  ASSERT_EQ(ofTheApp["SigIgn:"] & ignored, ignored) << "the app does not ignore them";
  ASSERT_EQ(ofTheApp["SigBlk:"] & bit(SIGUSR2), bit(SIGUSR2)) << "the app does not block SIGUSR2";
  kill(app, SIGUSR1);
  ASSERT_TRUE(eventually([&] { return fs::exists(signals); })) << "the updater did not start";
  EXPECT_EQ(signalMasks(test_support::readFile(signals)),
            (std::map<std::string, std::uint64_t>{{"SigBlk:", 0}, {"SigIgn:", 0}}))
      << test_support::readFile(signals);
}

// Ctrl-D at the terminal is Escape on a Mac: the alert's last button.
TEST(FaithfulEndToEnd, EndOfInputAtTheTerminalPressesTheLastButton) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<int> responses;
    bool installed;
  };
  const Case cases[] = {
      {.name = "Ctrl-D at the welcome alert: Cancel",
       .typed = "\x04",
       .responses = {1001},
       .installed = false},
      {.name = "Ctrl-D at the closing notice: OK",
       .typed = "1\n\x04",
       .responses = {1000, 1000},
       .installed = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMac mac;
    const SetupRun run = runSetupAtTerminal(mac, c.typed);
    const std::string& shown = run.terminal;
    EXPECT_EQ(run.status, 0) << run.standardError;
    std::vector<int> responses;
    for (const auto& alert : run.alerts) responses.push_back(alert.value("response", 0));
    EXPECT_EQ(responses, c.responses);
    EXPECT_NE(shown.find(kWelcome), std::string::npos) << shown;
    EXPECT_EQ(fs::exists(mac.dest()), c.installed);
    // Tiling is switched off only after an install.
    EXPECT_EQ(fs::exists(mac.preferencesFile(kWindowManagerDomain)), c.installed);
    if (c.installed) {
      EXPECT_TRUE(eventually([&] { return mac.appStarts() == 1; }));
    } else {
      EXPECT_EQ(mac.appStarts(), 0u);
    }
  }
}

}  // namespace
}  // namespace morvel::e2e
