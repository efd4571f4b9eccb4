// The built setup, run end to end on simulated Macs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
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
using test_support::kClosing;
using test_support::kFailed;
using test_support::kRunning;
using test_support::kWelcome;
using test_support::setAttribute;
using test_support::writePlist;

// The install itself is a case of the shared suite (suite_e2e_test.cpp);
// here, what only the simulated Mac can count: once the setup has ended,
// the app it opened is the only process left on the root.
TEST(EndToEnd, AFreshInstallLeavesOnlyTheApp) {
  SimulatedMac mac;
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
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

// The shared suite makes the old bundle immutable, so that the replace
// fails; here the staging copy itself fails.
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
