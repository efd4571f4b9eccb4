// The built setup, end to end on the machine under test (machine.h): the
// simulated Mac on Linux, the Mac itself on a throwaway Mac
// (MORVEL_E2E_THROWAWAY_MAC=1). Every case here is written once for both.
//
// What stays on Linux (run_e2e_test.cpp, tiling_e2e_test.cpp,
// faithful_e2e_test.cpp), because a Mac that runs CI can't be put in that
// state or doesn't have it: a preference forced by a configuration profile
// (a runner has none) and a preference domain that can't be written (a
// runner has no failing preferences daemon); the fault hooks and a full
// disk; a setup bundle without its copy of Morvel and one whose carried app
// has extra attributes; a relative root, what the opened app inherits,
// racing hand-offs, the terminal and a missing root (the simulated Mac's own
// contract); the exact sizes of the simulated alerts.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/domains.h"
#include "tests/e2e/journal.h"
#include "tests/e2e/machine.h"
#include "tests/e2e/tree_listing.h"
#include "tests/support/alert_titles.h"

namespace morvel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::kClash;
using test_support::kClosing;
using test_support::kFailed;
using test_support::kRunning;
using test_support::kWelcome;

constexpr const char* kWelcomeText =
    "Setup installs Morvel in Applications and turns off macOS edge, top and Option-drag tiling "
    "for this account on macOS 15 or later.";
constexpr const char* kClosingText =
    "Enable Morvel in Privacy & Security → Accessibility and Screen & System Audio Recording. "
    "When updating, remove and re-add the app if macOS resets access.";
constexpr const char* kRunningText =
    "Choose Quit Morvel from the menu bar, then open this installer again.";
constexpr const char* kClashText = "Move that app out of Applications first.";

// The pid of a process that has ended: the hand-off's wait ends at once.
const std::vector<std::string> kHandOffOfAGoneApp = {"--update", "999999999"};
// The hand-off form naming a process that runs (pid 1 always does).
const std::vector<std::string> kHandOffOfARunningProcess = {"--update", "1"};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MadeMachine made = makeMachine();
    if (!made.machine) GTEST_SKIP() << made.skipReason;
    machine = std::move(made.machine);
  }

  // Everything at the destination, and what else Applications holds.
  struct Applications {
    std::vector<std::string> destination;
    std::vector<std::string> others;
    bool operator==(const Applications&) const = default;
  };
  Applications applications() const {
    return {listTree(machine->destination()),
            entriesExcept(machine->applications(), "Morvel.app")};
  }

  // The one running instance of the app other than `besides`, once there is
  // one (within 10 s).
  std::optional<pid_t> newInstance(std::optional<pid_t> besides = std::nullopt) const {
    std::vector<pid_t> found;
    within(10s, [&] {
      found = machine->appInstances();
      std::erase(found, besides.value_or(-1));
      return !found.empty();
    });
    if (found.size() != 1) return std::nullopt;
    return found[0];
  }

  // Where an alert's frame must be: centred in the primary screen's visible
  // frame, its origin rounded half away from zero; its level and collection
  // behaviour, as the setup left them before the modal run, those of a
  // floating panel on every Space (a behaviour set whole: a Mac's test hook
  // gives the window another flag first); during the run still floating (a
  // Mac's modal run may raise the level to its own) and on every Space;
  // whether it became key always recorded, and key where the machine can
  // give focus.
  void expectPlacedOnPrimary(const AlertSeen& alert) const {
    SCOPED_TRACE(alert.title);
    const auto [sx, sy, sw, sh] = machine->primaryVisibleFrame();
    const auto [x, y, width, height] = alert.frame;
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_EQ(x, std::round(sx + sw / 2 - width / 2));
    EXPECT_EQ(y, std::round(sy + sh / 2 - height / 2));
    EXPECT_EQ(alert.levelBeforeRun, std::optional<std::int64_t>(3));
    EXPECT_EQ(alert.collectionBehaviorBeforeRun, std::optional<std::uint64_t>(257));
    EXPECT_GE(alert.levelDuringRun.value_or(-1), 3) << "not floating during the run, or not read";
    EXPECT_EQ(alert.collectionBehaviorDuringRun, std::optional<std::uint64_t>(257));
    EXPECT_TRUE(alert.becameKey.has_value()) << "the transcript does not say whether it was key";
    if (machine->canGiveFocus()) {
      EXPECT_EQ(alert.becameKey, std::optional<bool>(true));
    }
  }

  // The two attributes that the install strips from the top folder of the
  // bundle it places: the Finder's information (on a Mac 32 bytes, here with
  // a colour label, which a replace with no options may carry over from the
  // item it replaces) and the file provider's mark.
  static constexpr const char* kFinderInfo = "com.apple.FinderInfo";
  static constexpr const char* kFileProviderMark = "com.apple.fileprovider.fpfs#P";

  // Gives the bundle at the destination both, as an older build copied by
  // the Finder or synced by a file provider may hold them.
  void giveTheDestinationBothAttributes() {
    std::string finderInfo(32, '\0');
    finderInfo[9] = '\x04';  // in the Finder flags: colour label 2
    machine->setAttribute(machine->destination(), kFinderInfo, finderInfo);
    machine->setAttribute(machine->destination(), kFileProviderMark, "1");
    const std::vector<std::string> names = machine->attributeNames(machine->destination());
    for (const char* name : {kFinderInfo, kFileProviderMark}) {
      ASSERT_EQ(std::count(names.begin(), names.end(), name), 1) << name << " was not set";
    }
  }

  // Neither is on the installed top folder.
  void expectNeitherAttributeAtTheDestination() const {
    const std::vector<std::string> names = machine->attributeNames(machine->destination());
    for (const char* stripped : {kFinderInfo, kFileProviderMark}) {
      EXPECT_EQ(std::count(names.begin(), names.end(), stripped), 0) << stripped;
    }
  }

  // On a Mac the system's version is the machine's own: a case for another
  // one skips there.
  bool runsOn15OrLater(const char* version = "15.0") {
    if (machine->canSetSystemVersion()) {
      machine->setSystemVersion(version);
      return true;
    }
    return machine->atLeast15();
  }
  bool runsBelow15() {
    if (machine->canSetSystemVersion()) {
      machine->setSystemVersion("14.6.1");
      return true;
    }
    return !machine->atLeast15();
  }

  std::unique_ptr<Machine> machine;
};

using EndToEnd = MachineTest;

TEST_F(EndToEnd, AFreshInstallAnsweredContinueThenOK) {
  const Applications before = applications();
  const RunResult run = machine->runSetup({}, "Continue,OK");
  EXPECT_EQ(run.status, 0) << run.standardError;
  ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing})) << run.standardError;
  EXPECT_EQ(run.alerts[0].text, kWelcomeText);
  EXPECT_EQ(run.alerts[0].buttons, (std::vector<std::string>{"Continue", "Cancel"}));
  EXPECT_EQ(run.alerts[0].response, 1000);
  EXPECT_EQ(run.alerts[1].text, kClosingText);
  EXPECT_EQ(run.alerts[1].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(run.alerts[1].response, 1000);
  for (const AlertSeen& alert : run.alerts) expectPlacedOnPrimary(alert);

  EXPECT_EQ(listTree(machine->destination()), listTree(machine->carriedBundle()));
  EXPECT_EQ(applications().others, before.others) << "left in Applications";
  EXPECT_EQ(machine->bundleIdentifier(machine->destination()), kAppBundleIdentifier);
  expectNeitherAttributeAtTheDestination();
  EXPECT_TRUE(newInstance().has_value()) << "not exactly one instance of the installed app";

  if (machine->atLeast15()) {
    const std::optional<StoredDomain> tiling = machine->storedDomain(kWindowManagerDomain);
    ASSERT_TRUE(tiling.has_value()) << "no tiling switch written";
    for (const char* key : kTilingKeys) {
      const auto found = tiling->find(key);
      EXPECT_TRUE(found != tiling->end() && found->second == "false") << key;
    }
    const std::optional<StoredDomain> own = machine->storedDomain(kSetupDomain);
    EXPECT_TRUE(own.has_value() && own->contains("OriginalDragTiling")) << "no record";
  }
}

// A replace: the top folder of the older build holds both attributes, and
// the one placed holds neither (on a Mac: whether the replace, with no
// options, carries one over).
TEST_F(EndToEnd, OverAnOlderBuild) {
  machine->installOlderBuild();
  giveTheDestinationBothAttributes();
  const Applications before = applications();
  const RunResult run = machine->runSetup({}, "Continue,OK");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  EXPECT_EQ(listTree(machine->destination()), listTree(machine->carriedBundle()));
  EXPECT_FALSE(fs::exists(machine->destination() / "Contents" / "Resources" / "older-build"));
  expectNeitherAttributeAtTheDestination();
  EXPECT_EQ(applications().others, before.others) << "left in Applications";
  EXPECT_TRUE(newInstance().has_value());
}

// Not a hand-off unless its pid parses: the welcome alert and an ordinary
// install over the app that is there.
TEST_F(EndToEnd, TheHandOffFormWithAMalformedPidIsAnOrdinaryInstall) {
  const struct {
    const char* name;
    const char* pid;
  } cases[] = {
      {"letters after the digits", "12abc"},
      {"beyond 32 bits", "4294967296"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.reset();
    machine = makeMachine().machine;
    machine->installOlderBuild();
    const std::vector<std::string> others = applications().others;
    const RunResult run = machine->runSetup({"--update", c.pid}, "Continue,OK");
    EXPECT_EQ(run.status, 0) << run.standardError;
    ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing})) << run.standardError;
    for (const AlertSeen& alert : run.alerts) expectPlacedOnPrimary(alert);
    EXPECT_EQ(listTree(machine->destination()), listTree(machine->carriedBundle()));
    EXPECT_EQ(applications().others, others) << "left in Applications";
    EXPECT_TRUE(newInstance().has_value()) << "not exactly one instance of the installed app";
  }
}

TEST_F(EndToEnd, RefusalsChangeNothing) {
  // By default a refusal after the welcome alert: a clash at the destination.
  struct Case {
    const char* name;
    enum { kNothing, kOlderBuild, kForeign, kPlainFile, kDanglingLink } arrange = kForeign;
    std::optional<std::string> infoPlist = std::nullopt;  // of the foreign app
    std::vector<std::string> args = {};
    std::string answers = "Continue,OK";
    int status = 1;
    std::vector<std::string> titles = {kWelcome, kClash};
  };
  const std::string otherApp = "<key>CFBundleIdentifier</key><string>com.example.other</string>";
  const Case cases[] = {
      {.name = "Cancel", .arrange = Case::kNothing, .answers = "Cancel", .status = 0,
       .titles = {kWelcome}},
      {.name = "Cancel over an installed app", .arrange = Case::kOlderBuild, .answers = "Cancel",
       .status = 0, .titles = {kWelcome}},
      {.name = "another app's bundle", .infoPlist = otherApp},
      // Read as no identifier at all, never as the app's, and never a crash.
      {.name = "an identifier that is not a string",
       .infoPlist = "<key>CFBundleIdentifier</key><integer>7</integer>"},
      {.name = "a folder without an Info.plist"},
      // Not the app's bundle at the destination: an ordinary install.
      {.name = "the hand-off form over another app's bundle", .infoPlist = otherApp,
       .args = kHandOffOfARunningProcess},
      {.name = "a plain file named Morvel.app", .arrange = Case::kPlainFile},
      // Reads as absent, so it is no clash, but the move onto it fails.
      {.name = "a link to nowhere named Morvel.app", .arrange = Case::kDanglingLink,
       .titles = {kWelcome, kFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine as it was before the next one is made.
    machine.reset();
    machine = makeMachine().machine;
    if (c.arrange == Case::kOlderBuild) machine->installOlderBuild();
    if (c.arrange == Case::kForeign) machine->installForeignApp(c.infoPlist);
    if (c.arrange == Case::kPlainFile) machine->installPlainFile();
    if (c.arrange == Case::kDanglingLink) machine->installDanglingLink();
    const Applications before = applications();
    const RunResult run = machine->runSetup(c.args, c.answers);
    EXPECT_EQ(run.status, c.status) << run.standardError;
    EXPECT_EQ(run.titles(), c.titles);
    if (c.titles.back() == kClash && !run.alerts.empty()) {
      EXPECT_EQ(run.alerts.back().text, kClashText);
    }
    for (const AlertSeen& alert : run.alerts) expectPlacedOnPrimary(alert);
    EXPECT_EQ(applications(), before);
    EXPECT_EQ(machine->appInstances(), std::vector<pid_t>{}) << "an app was opened";
    EXPECT_EQ(machine->appLogLines(), std::vector<std::string>{}) << "an app was started";
  }
}

TEST_F(EndToEnd, ARunningInstanceIsRefusedAfterTheWelcome) {
  machine->installOlderBuild();
  const pid_t app = machine->launchInstalledApp({});
  const Applications before = applications();
  const RunResult run = machine->runSetup({}, "Continue,OK");
  EXPECT_EQ(run.status, 1) << run.standardError;
  ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kRunning}));
  EXPECT_EQ(run.alerts.back().text, kRunningText);
  EXPECT_EQ(run.alerts.back().buttons, std::vector<std::string>{"OK"});
  for (const AlertSeen& alert : run.alerts) expectPlacedOnPrimary(alert);
  EXPECT_EQ(applications(), before);
  EXPECT_TRUE(machine->isRunning(app)) << "the running app must be left alone";
}

// A hand-off whose app has gone while another instance runs: the wait ends
// at once, and the running instance is refused as any is.
TEST_F(EndToEnd, AHandOffWhileAnotherInstanceRunsIsRefused) {
  machine->installOlderBuild();
  const pid_t other = machine->launchInstalledApp({});
  const Applications before = applications();
  const RunResult run = machine->runSetup(kHandOffOfAGoneApp, "OK");
  EXPECT_EQ(run.status, 1) << run.standardError;
  ASSERT_EQ(run.titles(), std::vector<std::string>{kRunning}) << run.standardError;
  EXPECT_EQ(run.alerts[0].text, kRunningText);
  EXPECT_EQ(run.alerts[0].buttons, std::vector<std::string>{"OK"});
  expectPlacedOnPrimary(run.alerts[0]);
  EXPECT_EQ(applications(), before);
  EXPECT_TRUE(machine->isRunning(other)) << "the running app must be left alone";
  EXPECT_EQ(machine->appInstances(), std::vector<pid_t>{other}) << "another app was opened";
}

// The installed app hands over as the real one does: on SIGUSR1 it starts
// the updater with `--update <its pid>`; here the updater is a small script
// that runs the setup and records its pid and exit status.
class HandOff : public MachineTest {
 protected:
  void TearDown() override {
    // A setup that outlived its test is stopped by its pid, and then the
    // updater that waits for it; each only while it is still the process
    // that wrote its pid, never one that has since been given that pid.
    if (!machine) return;
    seeHandOffProcesses();
    for (const char* name : {"updater-setup.pid", "updater.pid"}) {
      const auto seen = handOffProcesses.find(name);
      if (seen == handOffProcesses.end()) continue;
      const ProcessIdentity process = seen->second;
      if (!within(2s, [&] { return identifyProcess(process.pid) != process; })) {
        signalIfStill(process, SIGKILL);
      }
    }
  }

  // The updater and the setup it runs write their pids when they start: each
  // is taken as it is when first seen, and only when it started after the
  // hand-off was asked for (a pid written by a process that has ended may
  // already be another's). The start times of /proc are rounded to a
  // second at boot: a margin of two.
  void seeHandOffProcesses() {
    for (const char* name : {"updater.pid", "updater-setup.pid"}) {
      if (handOffProcesses.contains(name)) continue;
      pid_t pid = -1;
      std::ifstream(machine->scratch() / name) >> pid;
      const std::optional<ProcessIdentity> process = identifyProcess(pid);
      if (process && process->startMicroseconds >= handedOffAtMicroseconds - 2'000'000) {
        handOffProcesses[name] = *process;
      }
    }
  }

  fs::path statusFile() const { return machine->scratch() / "updater-status"; }

  // Starts the installed app and tells it to hand over; its pid.
  pid_t launchAndHandOff(const std::string& quitDelay) {
    const fs::path updater = machine->scratch() / "updater.sh";
    const std::string status = statusFile().string();
    std::ofstream(updater) << "#!/bin/sh\necho $$ > \""
                           << (machine->scratch() / "updater.pid").string() << "\"\n\""
                           << machine->setupExecutable().string()
                           << "\" \"$@\" &\necho $! > \""
                           << (machine->scratch() / "updater-setup.pid").string()
                           << "\"\nwait $!\necho $? > \"" << status << ".tmp\"\nmv \"" << status
                           << ".tmp\" \"" << status << "\"\n";
    fs::permissions(updater, fs::perms::owner_all);
    transcript = machine->newTranscript();
    const pid_t app = machine->launchInstalledApp(
        {.updater = updater, .quitDelay = quitDelay, .answers = "OK", .transcript = transcript});
    handedOffAt = std::chrono::steady_clock::now();
    handedOffAtMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    ::kill(app, SIGUSR1);
    return app;
  }

  // The updater's exit status, once it has ended within `limit`; the
  // hand-off's processes are seen meanwhile.
  std::optional<int> updaterStatus(std::chrono::seconds limit) {
    if (!within(limit, [&] {
          seeHandOffProcesses();
          return fs::exists(statusFile());
        })) {
      return std::nullopt;
    }
    int status = -1;
    std::ifstream(statusFile()) >> status;
    return status;
  }

  std::vector<std::string> transcriptTitles() const {
    std::vector<std::string> titles;
    for (const AlertSeen& alert : machine->readTranscript(transcript)) titles.push_back(alert.title);
    return titles;
  }

  fs::path transcript;
  // When the app was told to hand over: the setup starts after that.
  std::chrono::steady_clock::time_point handedOffAt;
  std::int64_t handedOffAtMicroseconds = 0;  // since the epoch
  // The updater and its setup as first seen, by the name of their pid file.
  std::map<std::string, ProcessIdentity> handOffProcesses;
};

TEST_F(HandOff, TheAppQuitsAfterAMomentAndIsReplacedAndReopened) {
  machine->installOlderBuild();
  giveTheDestinationBothAttributes();
  const std::vector<std::string> others = applications().others;
  const pid_t old = launchAndHandOff("1.5");
  const std::optional<int> status = updaterStatus(30s);
  ASSERT_TRUE(status.has_value()) << "the updater did not finish";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(transcriptTitles(), std::vector<std::string>{}) << "a hand-off shows no alert";
  EXPECT_FALSE(machine->isRunning(old)) << "the old app should have quit";
  const std::vector<std::string> log = machine->appLogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "quit " + std::to_string(old)), log.end());
  EXPECT_EQ(listTree(machine->destination()), listTree(machine->carriedBundle()));
  expectNeitherAttributeAtTheDestination();
  EXPECT_EQ(applications().others, others) << "left in Applications";
  EXPECT_TRUE(newInstance(old).has_value()) << "the new app was not opened";
}

TEST_F(HandOff, TheAppNeverQuits) {
  machine->installOlderBuild();
  const Applications before = applications();
  const pid_t old = launchAndHandOff("never");
  const std::optional<int> status = updaterStatus(40s);
  ASSERT_TRUE(status.has_value()) << "the updater did not finish";
  // The setup waited its 15 s for the app before it gave up, and not much
  // longer: the bounds are loose, so that a busy machine does not fail them.
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - handedOffAt).count();
  EXPECT_GE(waited, 14.5);
  EXPECT_LE(waited, 35.0);
  EXPECT_EQ(*status, 1);
  const std::vector<AlertSeen> alerts = machine->readTranscript(transcript);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].title, kRunning);
  EXPECT_EQ(alerts[0].text, kRunningText);
  expectPlacedOnPrimary(alerts[0]);
  EXPECT_EQ(applications(), before);
  EXPECT_TRUE(machine->isRunning(old)) << "the old app keeps running";
}

TEST_F(HandOff, AnInstallThatFailsReopensTheApp) {
  if (!machine->canMakeImmutable()) GTEST_SKIP() << "no immutable flag on this machine";
  machine->installOlderBuild();
  // The old bundle can't be replaced, not even by root.
  machine->makeImmutable(machine->destination());
  const Applications before = applications();
  const pid_t old = launchAndHandOff("0.5");
  const std::optional<int> status = updaterStatus(40s);
  ASSERT_TRUE(status.has_value()) << "the updater did not finish";
  EXPECT_EQ(*status, 1);
  const std::vector<AlertSeen> alerts = machine->readTranscript(transcript);
  ASSERT_EQ(alerts.size(), 1u);
  // The install-failure alert, whose text is the error's own description:
  // the simulated Mac's wording, pinned; on a Mac Foundation's, which is not
  // documented, so only not empty, and kept in the job's notes.
  EXPECT_EQ(alerts[0].title, kFailed);
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
  if (const std::optional<std::string> expected = machine->replaceFailureText()) {
    EXPECT_EQ(alerts[0].text, *expected);
  } else {
    EXPECT_FALSE(alerts[0].text.empty()) << "no description of the error";
    machine->note("the failed replace of an immutable bundle reads: " + alerts[0].text);
  }
  expectPlacedOnPrimary(alerts[0]);
  EXPECT_EQ(applications(), before) << "the old bundle, and nothing beside it";
  EXPECT_TRUE(newInstance(old).has_value()) << "the installed app was not reopened";
}

class TilingEndToEnd : public MachineTest {
 protected:
  // The first run's record of what was in effect before, as stored: the
  // values the user had stored, "default" for a key never set.
  static inline const std::string kRecord = [] {
    std::map<std::string, std::string> record = {{"EnableTilingByEdgeDrag", "1"},
                                                 {"EnableTilingOptionAccelerator", "0"}};
    for (const char* key : kTilingKeys) record.emplace(key, "default");
    std::string text;
    for (const auto& [key, value] : record) {
      text += (text.empty() ? "{\"" : ",\"") + key + "\":\"" + value + "\"";
    }
    return text + "}";
  }();
  // The stored tiling switches: where the system may keep keys of its own
  // there (a Mac's window manager writes its domain when it likes), only the
  // keys these tests know of.
  std::optional<StoredDomain> tilingSwitches() const {
    std::optional<StoredDomain> stored = machine->storedDomain(kWindowManagerDomain);
    if (stored && machine->systemStoresPreferences()) {
      std::erase_if(*stored, [](const auto& entry) {
        return !switchedOff().contains(entry.first);
      });
      if (stored->empty()) return std::nullopt;
    }
    return stored;
  }
  // A gesture the user turned on, left as it is where the run has no
  // tiling stage.
  void storeAGestureTurnedOn() {
    machine->storeDomain(kWindowManagerDomain, "<key>EnableTilingByEdgeDrag</key><true/>");
  }
  static StoredDomain switchedOff() {
    StoredDomain off = {{"SomethingElse", "\"kept\""}};
    for (const char* key : kTilingKeys) off[key] = "false";
    return off;
  }
};

TEST_F(TilingEndToEnd, ASecondRunLeavesTheRecord) {
  if (!runsOn15OrLater()) GTEST_SKIP() << "macOS " << machine->systemVersion() << " has no tiling";
  machine->storeDomain(kWindowManagerDomain,
                       "<key>EnableTilingByEdgeDrag</key><true/>"
                       "<key>EnableTilingOptionAccelerator</key><false/>"
                       "<key>SomethingElse</key><string>kept</string>");
  const RunResult first = machine->runSetup({}, "Continue,OK");
  EXPECT_EQ(first.status, 0) << first.standardError;
  EXPECT_EQ(first.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  EXPECT_EQ(tilingSwitches(), switchedOff());
  EXPECT_EQ(machine->storedDomain(kSetupDomain), (StoredDomain{{"OriginalDragTiling", kRecord}}));

  // The user quits the app and turns a gesture back on; the next run turns
  // it off again and keeps the first record.
  machine->stopAppInstances();
  machine->storeDomain(kWindowManagerDomain,
                       "<key>EnableTilingByEdgeDrag</key><false/>"
                       "<key>EnableTopTilingByEdgeDrag</key><true/>"
                       "<key>EnableTilingOptionAccelerator</key><false/>"
                       "<key>SomethingElse</key><string>kept</string>");
  const RunResult second = machine->runSetup({}, "Continue,OK");
  EXPECT_EQ(second.status, 0) << second.standardError;
  EXPECT_EQ(second.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  EXPECT_EQ(tilingSwitches(), switchedOff());
  EXPECT_EQ(machine->storedDomain(kSetupDomain), (StoredDomain{{"OriginalDragTiling", kRecord}}));
}

// What is stored before the run: switches already off are left as they are
// (nothing written, no record: an integer 0 stays an integer), and a record
// that is no dictionary is kept as it is while the switch-off goes ahead.
TEST_F(TilingEndToEnd, WhatIsStoredAlreadyDecides) {
  if (!runsOn15OrLater()) GTEST_SKIP() << "macOS " << machine->systemVersion() << " has no tiling";
  const struct {
    const char* name;
    std::string windowManager;
    std::string setup;  // none: the domain is left empty
    StoredDomain switches;
    std::optional<StoredDomain> record;
  } cases[] = {
      {.name = "tiling already off",
       .windowManager = "<key>EnableTilingByEdgeDrag</key><false/>"
                        "<key>EnableTopTilingByEdgeDrag</key><integer>0</integer>"
                        "<key>EnableTilingOptionAccelerator</key><false/>",
       .setup = "",
       .switches = {{"EnableTilingByEdgeDrag", "false"},
                    {"EnableTilingOptionAccelerator", "false"},
                    {"EnableTopTilingByEdgeDrag", "0"}},
       .record = std::nullopt},
      {.name = "a record that is not a dictionary",
       .windowManager = "<key>EnableTilingByEdgeDrag</key><true/>",
       .setup = "<key>OriginalDragTiling</key><string>not a record</string>",
       .switches = {{"EnableTilingByEdgeDrag", "false"},
                    {"EnableTilingOptionAccelerator", "false"},
                    {"EnableTopTilingByEdgeDrag", "false"}},
       .record = StoredDomain{{"OriginalDragTiling", "\"not a record\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.reset();
    machine = makeMachine().machine;
    runsOn15OrLater();
    machine->storeDomain(kWindowManagerDomain, c.windowManager);
    if (!c.setup.empty()) machine->storeDomain(kSetupDomain, c.setup);
    const RunResult run = machine->runSetup({}, "Continue,OK");
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
    EXPECT_EQ(tilingSwitches(), std::optional<StoredDomain>(c.switches));
    EXPECT_EQ(machine->storedDomain(kSetupDomain), c.record);
  }
}

TEST_F(TilingEndToEnd, NothingIsTouchedBelow15) {
  if (!runsBelow15()) GTEST_SKIP() << "macOS " << machine->systemVersion() << " is 15 or later";
  storeAGestureTurnedOn();
  const auto tiling = tilingSwitches();
  const auto own = machine->storedDomain(kSetupDomain);
  const RunResult run = machine->runSetup({}, "Continue,OK");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  EXPECT_EQ(tilingSwitches(), tiling);
  EXPECT_EQ(machine->storedDomain(kSetupDomain), own);
}

TEST_F(TilingEndToEnd, NothingIsTouchedInAHandOff) {
  if (!runsOn15OrLater("15.1")) GTEST_SKIP() << "macOS " << machine->systemVersion() << " has no tiling";
  machine->installOlderBuild();
  storeAGestureTurnedOn();
  const auto tiling = tilingSwitches();
  const auto own = machine->storedDomain(kSetupDomain);
  const RunResult run = machine->runSetup(kHandOffOfAGoneApp, "OK");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), std::vector<std::string>{});
  EXPECT_EQ(tilingSwitches(), tiling);
  EXPECT_EQ(machine->storedDomain(kSetupDomain), own);
  EXPECT_EQ(listTree(machine->destination()), listTree(machine->carriedBundle()));
}

}  // namespace
}  // namespace morvel::e2e
