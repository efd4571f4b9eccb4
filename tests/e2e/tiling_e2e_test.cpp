// The tiling switch-off, end to end on simulated Macs with real preference
// files, where a Mac that runs CI can't be put in the state: values forced
// by a configuration profile (another administrator's, and the one this
// build makes for a fleet), a domain that can't be written. The first and
// second runs, and the cases that touch nothing, are in the shared suite
// (suite_e2e_test.cpp).
#include <gtest/gtest.h>

#include "tests/e2e/simulated_mac.h"
#include "tests/support/alert_titles.h"
#include "tests/support/file_kit.h"
#include "tests/support/plists.h"

namespace morvel::e2e {
namespace {

using test_support::kClosing;
using test_support::kWarning;
using test_support::kWelcome;
using test_support::readFile;
using test_support::readPlist;
using test_support::writePlist;

nlohmann::json record(const SimulatedMac& mac) {
  const auto file = mac.preferencesFile(kSetupDomain);
  if (!fs::exists(file)) return nullptr;
  return readPlist(file).value("OriginalDragTiling", nlohmann::json());
}

// A record of the switches: the entries of `differing`, "default" for every
// other key.
nlohmann::json recordWith(nlohmann::json differing) {
  for (const char* key : kTilingKeys) differing.emplace(key, "default");
  return differing;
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
  EXPECT_EQ(record(mac),
            recordWith({{"EnableTilingByEdgeDrag", "1"}, {"EnableTopTilingByEdgeDrag", "1"}}));
}

// A Mac with the configuration profile of this build: the system keeps its
// forced settings where a managed Mac keeps every forced value, and the
// setup, run by a user whose own settings have tiling on, finds the
// switches off and writes nothing. The two ways of turning tiling off
// agree.
TEST(TilingEndToEnd, TheFleetProfileLeavesNothingToSwitchOff) {
  SimulatedMac mac;
  const nlohmann::json forced = readPlist(MORVEL_TILING_PROFILE)
      ["PayloadContent"][0]["PayloadContent"][kWindowManagerDomain]["Forced"][0]
      ["mcx_preference_settings"];
  ASSERT_TRUE(forced.is_object()) << forced;
  writePlist(mac.managedPreferencesFile(kWindowManagerDomain), forced);
  writePlist(mac.preferencesFile(kWindowManagerDomain),
             {{"EnableTilingByEdgeDrag", true}, {"EnableTopTilingByEdgeDrag", 1},
              {"SomethingElse", "kept"}});
  const std::string before = readFile(mac.preferencesFile(kWindowManagerDomain));
  const SetupRun run = runSetup(mac, {}, "Continue");
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.titles(), (std::vector<std::string>{kWelcome, kClosing}));
  EXPECT_EQ(readFile(mac.preferencesFile(kWindowManagerDomain)), before);
  EXPECT_EQ(record(mac), nullptr);
  EXPECT_EQ(mac.appInstances().size(), 1u);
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
  EXPECT_EQ(record(mac), recordWith({{"EnableTilingByEdgeDrag", "1"}}));
}

}  // namespace
}  // namespace morvel::e2e
