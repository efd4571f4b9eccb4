// The built setup, run end to end on simulated Macs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "tests/e2e/simulated_mac.h"
#include "tests/support/alert_titles.h"
#include "tests/support/attributes.h"
#include "tests/support/eventually.h"
#include "tests/support/plists.h"
#include "tests/support/process_state.h"

namespace morvel::e2e {
namespace {

using test_support::attributes;
using test_support::eventually;
using test_support::isRunning;
using test_support::kClash;
using test_support::kClosing;
using test_support::kFailed;
using test_support::kRunning;
using test_support::kWelcome;
using test_support::setAttribute;
using test_support::writePlist;

void expectNewBundleInstalled(const SimulatedMac& mac) {
  EXPECT_EQ(listTree(mac.dest()), listTree(carriedBundle()));
  EXPECT_EQ(entriesExcept(mac.applications(), "Morvel.app"), std::vector<std::string>{})
      << "left in Applications";
}

TEST(EndToEnd, FreshInstallIntoAnEmptyApplicationsFolder) {
  SimulatedMac mac;
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  ASSERT_EQ(run.alerts.size(), 2u);
  EXPECT_EQ(run.alerts[0]["buttons"], nlohmann::json::array({"Continue", "Cancel"}));
  EXPECT_EQ(run.alerts[0]["response"], 1000);
  EXPECT_EQ(run.alerts[1]["buttons"], nlohmann::json::array({"OK"}));
  expectNewBundleInstalled(mac);
  EXPECT_TRUE(mac.awaitAppStarts(1)) << "the installed app was not opened";
  EXPECT_EQ(mac.processes().size(), 1u);
}

TEST(EndToEnd, AlertsAreCentredOnThePrimaryScreen) {
  // The primary screen's visible frame is (0, 70, 1440, 805), its centre
  // (720, 472.5). The simulated Mac sizes these two alerts so that their
  // centred origins fall on halves with an even whole part (364.5, 458.5,
  // 388.5): halves away from zero give the next number up, rounding halves
  // to even would give the number below.
  SimulatedMac mac;
  mac.installOlderApp();
  mac.launchInstalledApp();
  const SetupRun run = runSetup(mac, {}, "Continue");
  ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kRunning})) << run.standardError;
  struct Expected {
    double width, height, x, y;
  };
  const Expected expected[] = {{.width = 640, .height = 216, .x = 400, .y = 365},
                               {.width = 523, .height = 168, .x = 459, .y = 389}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(run.alerts[i]["title"].get<std::string>());
    ASSERT_TRUE(run.alerts[i].contains("frame")) << run.alerts[i].dump();
    const auto& frame = run.alerts[i]["frame"];
    ASSERT_EQ(frame.size(), 4u);
    // The sizes that put the centre on a half; another layout needs other
    // figures here.
    ASSERT_EQ(frame[2].get<double>(), expected[i].width);
    ASSERT_EQ(frame[3].get<double>(), expected[i].height);
    EXPECT_EQ(frame[0].get<double>(), expected[i].x);
    EXPECT_EQ(frame[1].get<double>(), expected[i].y);
  }
}

TEST(EndToEnd, OverAnInstalledApp) {
  SimulatedMac mac;
  mac.installOlderApp();
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  expectNewBundleInstalled(mac);
  EXPECT_FALSE(fs::exists(mac.dest() / "Contents" / "Resources" / "older-build"));
  EXPECT_TRUE(mac.awaitAppStarts(1));
}

TEST(EndToEnd, TheTwoAttributesLeaveOnlyTheInstalledTopFolder) {
  // A copy of the setup whose carried bundle came with Finder's metadata and
  // the File Provider's marker on every item, and other attributes beside.
  SimulatedMac mac;
  const fs::path setup = mac.root() / "Morvel Setup.app";
  fs::copy(setupExecutable().parent_path().parent_path().parent_path(), setup,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path carried = setup / "Contents" / "Resources" / "Morvel.app";
  const std::string finderInfo("\0\0\0\0TEXT\0\0", 10);
  const std::vector<fs::path> inside = {carried / "Contents", carried / "Contents" / "Info.plist",
                                        carried / "Contents" / "MacOS" / "Morvel"};
  for (const fs::path& item : inside) {
    setAttribute(item, "user.com.apple.FinderInfo", finderInfo);
    setAttribute(item, "user.com.apple.fileprovider.fpfs#P", "inner");
  }
  setAttribute(carried, "user.com.apple.FinderInfo", finderInfo);
  setAttribute(carried, "user.com.apple.fileprovider.fpfs#P", "top");
  setAttribute(carried, "user.com.apple.quarantine", "0081;65f0c3a1;Safari;");
  setAttribute(carried, "user.com.apple.lastuseddate#PS", "last used");
  const auto carriedTree = listTree(carried);

  const SetupRun run =
      runSetupAt(setup / "Contents" / "MacOS" / "Morvel Setup", mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  ASSERT_EQ(listTree(mac.dest()), carriedTree);
  EXPECT_EQ(attributes(mac.dest()),
            (std::map<std::string, std::string>{
                {"user.com.apple.lastuseddate#PS", "last used"},
                {"user.com.apple.quarantine", "0081;65f0c3a1;Safari;"}}));
  for (const fs::path& item : inside) {
    SCOPED_TRACE(item.lexically_relative(carried).string());
    EXPECT_EQ(attributes(mac.dest() / item.lexically_relative(carried)),
              (std::map<std::string, std::string>{
                  {"user.com.apple.FinderInfo", finderInfo},
                  {"user.com.apple.fileprovider.fpfs#P", "inner"}}));
  }
  // The setup's own copy is read, never stripped.
  EXPECT_EQ(attributes(carried).size(), 4u);
}

TEST(EndToEnd, RefusalsChangeNothing) {
  // By default a refusal after the welcome alert: a clash at the destination.
  struct Case {
    const char* name;
    std::function<void(SimulatedMac&)> arrange = nullptr;
    std::vector<std::string> args = {};
    std::string answers = "Continue";
    int status = 1;
    std::vector<std::string> titles = {kWelcome, kClash};
  };
  const auto otherApp = [](SimulatedMac& m) {
    writePlist(m.dest() / "Contents" / "Info.plist", {{"CFBundleIdentifier", "com.example.other"}});
  };
  const Case cases[] = {
      {.name = "Cancel", .answers = "Cancel", .status = 0, .titles = {kWelcome}},
      {.name = "Cancel over an installed app",
       .arrange = [](SimulatedMac& m) { m.installOlderApp(); },
       .answers = "Cancel",
       .status = 0,
       .titles = {kWelcome}},
      {.name = "a plain file named Morvel.app",
       .arrange = [](SimulatedMac& m) { std::ofstream(m.dest()) << "not an app"; }},
      {.name = "a folder without a bundle identifier",
       .arrange = [](SimulatedMac& m) { fs::create_directories(m.dest() / "Contents"); }},
      // Reads as absent, so it is no clash, but the move onto it fails.
      {.name = "a link to nowhere named Morvel.app",
       .arrange = [](SimulatedMac& m) { fs::create_symlink(m.root() / "nowhere", m.dest()); },
       .titles = {kWelcome, kFailed}},
      {.name = "another app's bundle", .arrange = otherApp},
      {.name = "the hand-off form over another app's bundle",
       .arrange = otherApp,
       .args = {"--update", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMac mac;
    if (c.arrange) c.arrange(mac);
    const auto before = listTree(mac.applications());
    const SetupRun run = runSetup(mac, c.args, c.answers);
    EXPECT_EQ(run.status, c.status) << run.standardError;
    EXPECT_EQ(run.titles(), c.titles);
    EXPECT_EQ(listTree(mac.applications()), before);
    EXPECT_EQ(mac.appStarts(), 0u);
  }
}

TEST(EndToEnd, ARunningInstanceIsRefusedAfterTheWelcome) {
  SimulatedMac mac;
  mac.installOlderApp();
  const pid_t app = mac.launchInstalledApp();
  const auto before = listTree(mac.applications());
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 1) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kRunning}));
  EXPECT_EQ(run.alerts.back()["text"],
            "Choose Quit Morvel from the menu bar, then open this installer again.");
  EXPECT_EQ(listTree(mac.applications()), before);
  EXPECT_TRUE(isRunning(app)) << "the running app must be left alone";
}

// The sample app hands over as the real one does: on SIGUSR1 it starts the
// updater with `--update <its pid>`; here the updater is a small script that
// runs the setup and records its exit status.
class HandOff : public ::testing::Test {
 protected:
  fs::path statusFile() const { return mac.root() / "updater-status"; }

  pid_t launchAndHandOff(const std::string& quitDelay) {
    const fs::path updater = mac.root() / "updater.sh";
    std::ofstream(updater) << "#!/bin/sh\n\"" << setupExecutable().string()
                           << "\" \"$@\"\necho $? > \"" << statusFile().string() << ".tmp\"\n"
                           << "mv \"" << statusFile().string() << ".tmp\" \"" << statusFile().string()
                           << "\"\n";
    fs::permissions(updater, fs::perms::owner_all);
    const pid_t app = mac.launchInstalledApp({{"MORVEL_SAMPLE_UPDATER", updater.string()},
                                              {"MORVEL_SAMPLE_QUIT_DELAY", quitDelay},
                                              {"MORVEL_SETUP_ANSWERS", ""},
                                              {"MORVEL_SETUP_TRANSCRIPT", transcript().string()}});
    handedOffAt = std::chrono::steady_clock::now();
    kill(app, SIGUSR1);
    return app;
  }
  fs::path transcript() const { return mac.root() / "handoff-transcript.jsonl"; }
  std::optional<int> updaterStatus(std::chrono::seconds limit) const {
    if (!eventually([&] { return fs::exists(statusFile()); }, limit)) return std::nullopt;
    std::ifstream in(statusFile());
    int status = -1;
    in >> status;
    return status;
  }
  std::vector<std::string> transcriptTitles() const {
    std::vector<std::string> titles;
    std::ifstream in(transcript());
    for (std::string line; std::getline(in, line);) {
      titles.push_back(nlohmann::json::parse(line).value("title", ""));
    }
    return titles;
  }

  SimulatedMac mac;
  // When the app was told to hand over: the setup starts after that.
  std::chrono::steady_clock::time_point handedOffAt;
};

TEST_F(HandOff, TheAppQuitsAfterAMomentAndIsReplacedAndReopened) {
  mac.installOlderApp();
  const pid_t old = launchAndHandOff("1.5");
  const std::optional<int> status = updaterStatus(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the updater did not finish";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(transcriptTitles().empty()) << "a hand-off shows no alert";
  EXPECT_FALSE(isRunning(old)) << "the old app should have quit";
  expectNewBundleInstalled(mac);
  EXPECT_TRUE(mac.awaitAppStarts(2)) << "the new app was not opened";
  const auto lines = mac.appLogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "quit " + std::to_string(old)), lines.end());
}

TEST_F(HandOff, TheAppNeverQuits) {
  mac.installOlderApp();
  const auto before = listTree(mac.dest());
  const pid_t old = launchAndHandOff("never");
  const std::optional<int> status = updaterStatus(std::chrono::seconds(40));
  ASSERT_TRUE(status.has_value()) << "the updater did not finish";
  // The setup waited its 15 s for the app before it gave up, and not much
  // longer: the bounds are loose, so that a busy machine does not fail them.
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - handedOffAt).count();
  EXPECT_GE(waited, 14.5);
  EXPECT_LE(waited, 35.0);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(transcriptTitles(), std::vector<std::string>{kRunning});
  EXPECT_EQ(listTree(mac.dest()), before);
  EXPECT_TRUE(isRunning(old)) << "the old app keeps running";
}

TEST(EndToEnd, AHandOffWhoseInstallFailsReopensTheApp) {
  SimulatedMac mac;
  mac.installOlderApp();
  const auto before = listTree(mac.dest());
  // Nothing can be created in Applications: the copy fails, for root too.
  mac.makeImmutable(mac.applications());
  // The pid of a process that has already gone: the wait ends at once.
  const SetupRun run = runSetup(mac, {"--update", "999999999"});
  EXPECT_EQ(run.status, 1) << run.standardError;
  ASSERT_EQ(run.titles(), std::vector<std::string>{kFailed});
  const std::string text = run.alerts[0]["text"];
  EXPECT_NE(text.find("Morvel.app"), std::string::npos) << text;
  EXPECT_EQ(listTree(mac.dest()), before);
  EXPECT_EQ(entriesExcept(mac.applications(), "Morvel.app"), std::vector<std::string>{});
  EXPECT_TRUE(mac.awaitAppStarts(1)) << "the installed app was not reopened";
}

TEST(EndToEnd, AFailedCopyLeavesNoStagingCopyBehind) {
  SimulatedMac mac;
  const SetupRun run =
      runSetup(mac, {}, "Continue", {{"MORVEL_SETUP_FAULTS", "copy-enospc-after:4096"}});
  EXPECT_EQ(run.status, 1) << run.standardError;
  ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kFailed}));
  EXPECT_NE(run.alerts[1]["text"].get<std::string>().find("No space left on device"),
            std::string::npos)
      << run.alerts[1]["text"];
  EXPECT_TRUE(fs::is_empty(mac.applications()));
  EXPECT_EQ(mac.appStarts(), 0u);
}

TEST(EndToEnd, SetupWithoutItsCopyOfMorvel) {
  // A setup bundle without a resources folder: its executable and
  // Info.plist only.
  SimulatedMac mac;
  const fs::path bundle = mac.root() / "Damaged Setup.app";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::copy(setupExecutable(), bundle / "Contents" / "MacOS" / "Morvel Setup");
  fs::copy(setupExecutable().parent_path().parent_path() / "Info.plist",
           bundle / "Contents" / "Info.plist");
  const SetupRun run =
      runSetupAt(bundle / "Contents" / "MacOS" / "Morvel Setup", mac, {}, "Continue");
  EXPECT_EQ(run.status, 1) << run.standardError;
  ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kFailed}));
  EXPECT_EQ(run.alerts[1]["text"], "Setup is damaged: its copy of Morvel is missing.");
  EXPECT_TRUE(fs::is_empty(mac.applications()));
}

TEST(EndToEnd, RefusesToStartWithoutARoot) {
  SimulatedMac mac;
  const SetupRun run = runSetup(mac, {}, "", {{"MORVEL_SETUP_ROOT", ""}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.standardError.find("MORVEL_SETUP_ROOT"), std::string::npos) << run.standardError;
  EXPECT_TRUE(run.alerts.empty());
}

}  // namespace
}  // namespace morvel::e2e
