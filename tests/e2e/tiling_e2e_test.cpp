// The tiling switch-off, end to end on simulated Macs with real preference
// files.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/simulated_mac.h"
#include "tests/support/alert_titles.h"
#include "tests/support/plists.h"

namespace morvel::e2e {
namespace {

using test_support::kClosing;
using test_support::kWarning;
using test_support::kWelcome;
using test_support::readPlist;
using test_support::writePlist;

const nlohmann::json kAllFalse = {{"EnableTilingByEdgeDrag", false},
                                  {"EnableTopTilingByEdgeDrag", false},
                                  {"EnableTilingOptionAccelerator", false}};

nlohmann::json record(const SimulatedMac& mac) {
  const auto file = mac.preferencesFile(kSetupDomain);
  if (!fs::exists(file)) return nullptr;
  return readPlist(file).value("OriginalDragTiling", nlohmann::json());
}

TEST(TilingEndToEnd, FirstAndSecondFreshRunsOn15) {
  SimulatedMac mac;
  mac.setSystemVersion("15.0");
  writePlist(mac.preferencesFile(kWindowManagerDomain),
             {{"EnableTilingByEdgeDrag", true}, {"EnableTilingOptionAccelerator", false},
              {"SomethingElse", "kept"}});
  const SetupRun first = runSetup(mac, {}, "Continue");
  EXPECT_EQ(first.status, 0) << first.standardError;
  EXPECT_EQ(first.titles().back(), kClosing);
  const auto firstTitles = first.titles();
  EXPECT_EQ(std::count(firstTitles.begin(), firstTitles.end(), kWarning), 0);
  nlohmann::json expectedPrefs = kAllFalse;
  expectedPrefs["SomethingElse"] = "kept";
  EXPECT_EQ(readPlist(mac.preferencesFile(kWindowManagerDomain)), expectedPrefs);
  const nlohmann::json expectedRecord = {{"EnableTilingByEdgeDrag", "1"},
                                         {"EnableTopTilingByEdgeDrag", "default"},
                                         {"EnableTilingOptionAccelerator", "0"}};
  EXPECT_EQ(record(mac), expectedRecord);

  mac.stopProcesses();
  // The user turns a gesture back on; the next run turns it off again and
  // keeps the first record.
  nlohmann::json changed = expectedPrefs;
  changed["EnableTopTilingByEdgeDrag"] = true;
  writePlist(mac.preferencesFile(kWindowManagerDomain), changed);
  const SetupRun second = runSetup(mac, {}, "Continue");
  EXPECT_EQ(second.status, 0) << second.standardError;
  EXPECT_EQ(readPlist(mac.preferencesFile(kWindowManagerDomain)), expectedPrefs);
  EXPECT_EQ(record(mac), expectedRecord);
}

TEST(TilingEndToEnd, NothingIsTouchedBelow15OrInAHandOff) {
  for (const bool handOff : {false, true}) {
    SCOPED_TRACE(handOff ? "hand-off on 15.1" : "14.6.1");
    SimulatedMac mac;
    mac.setSystemVersion(handOff ? "15.1" : "14.6.1");
    if (handOff) mac.installOlderApp();
    const SetupRun run = runSetup(mac, handOff ? std::vector<std::string>{"--update", "999999999"}
                                               : std::vector<std::string>{},
                                  "Continue");
    EXPECT_EQ(run.status, 0) << run.standardError;
    const auto titles = run.titles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), kWarning), 0);
    EXPECT_FALSE(fs::exists(mac.preferencesFile(kWindowManagerDomain)));
    EXPECT_FALSE(fs::exists(mac.preferencesFile(kSetupDomain)));
  }
}

// An administrator forces two switches on: the switch-off can't hold, and
// the rollback gives the user back their own values, not the forced ones.
TEST(TilingEndToEnd, AManagedValueForcesRollbackAndTheWarning) {
  SimulatedMac mac;
  const nlohmann::json userPrefs = {{"EnableTilingByEdgeDrag", false},
                                    {"EnableTilingOptionAccelerator", "0"},
                                    {"SomethingElse", "kept"}};
  const nlohmann::json managed = {{"EnableTilingByEdgeDrag", true},
                                  {"EnableTopTilingByEdgeDrag", true}};
  writePlist(mac.preferencesFile(kWindowManagerDomain), userPrefs);
  writePlist(mac.managedPreferencesFile(kWindowManagerDomain), managed);
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  ASSERT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kWarning, kClosing}));
  EXPECT_EQ(run.alerts[1]["text"],
            "Morvel installed, but setup couldn’t turn off native tiling. In System Settings → "
            "Desktop & Dock → Windows, turn off edge dragging, top dragging and Option-drag "
            "tiling.");
  // The user's false is false again, the key they never set is unset, the
  // string "0" and the other key are unchanged; the managed file is as it was.
  EXPECT_EQ(readPlist(mac.preferencesFile(kWindowManagerDomain)), userPrefs);
  EXPECT_EQ(readPlist(mac.managedPreferencesFile(kWindowManagerDomain)), managed);
  // The record holds the values that were in effect.
  EXPECT_EQ(record(mac), (nlohmann::json{{"EnableTilingByEdgeDrag", "1"},
                                         {"EnableTopTilingByEdgeDrag", "1"},
                                         {"EnableTilingOptionAccelerator", "default"}}));
}

TEST(TilingEndToEnd, APreferenceFileThatCannotBeWritten) {
  SimulatedMac mac;
  writePlist(mac.preferencesFile(kWindowManagerDomain), {{"EnableTilingByEdgeDrag", true}});
  const auto before = readPlist(mac.preferencesFile(kWindowManagerDomain));
  // An immutable file can't be replaced, not even by root.
  mac.makeImmutable(mac.preferencesFile(kWindowManagerDomain));
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kWarning, kClosing}));
  EXPECT_EQ(readPlist(mac.preferencesFile(kWindowManagerDomain)), before);
  // The record was saved before the change was tried, and stays.
  EXPECT_EQ(record(mac), (nlohmann::json{{"EnableTilingByEdgeDrag", "1"},
                                         {"EnableTopTilingByEdgeDrag", "default"},
                                         {"EnableTilingOptionAccelerator", "default"}}));
}

}  // namespace
}  // namespace morvel::e2e
