// Update hand-offs of a large bundle killed at random moments: whatever the
// moment, the destination holds a whole bundle, the old or the new one, and
// nothing but hidden staging items is left beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/faults/fault_support.h"
#include "tests/support/child_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"

namespace morvel::faults {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::ChildProcess;

constexpr std::uint64_t kMiB = 1024 * 1024;
// About the size of a real release: 3,000 resources, a 200 MiB asset and a
// 100 MiB framework binary.
constexpr int kSmallFiles = 3000;
constexpr std::uint64_t kAsset = 200 * kMiB;
constexpr std::uint64_t kFrameworkBinary = 100 * kMiB;
constexpr int kMeasuredRuns = 5;
constexpr int kKills = 60;
constexpr int kMostRuns = 3 * kKills;
// Room for both carried bundles, the installed one, a staging copy and a
// leftover one.
constexpr std::uint64_t kTmpfsBytes = 3 * 1024 * kMiB;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t seedFromEnvironment() {
  if (const char* text = std::getenv("MORVEL_CRASH_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}();
}

// On a simulated Mac in the temporary folder: installs the old version, runs
// a few whole hand-offs to measure one, then kills hand-offs until `kKills`
// have been killed half-way. Returns the figures and, under "failures",
// what went wrong.
nlohmann::json killHandOffs(std::uint64_t seed) {
  const auto started = Clock::now();
  nlohmann::json failures = nlohmann::json::array();
  SimulatedMac mac;
  // Two setups, one carrying each version: every run updates from the
  // version installed to the other one, so nothing has to be put back.
  const BundleSpec specs[2] = {{.version = "2.9.56",
                                .seed = 1,
                                .smallFiles = kSmallFiles,
                                .largeFiles = {kAsset, kFrameworkBinary}},
                               {.version = "2.9.57",
                                .seed = 2,
                                .smallFiles = kSmallFiles,
                                .largeFiles = {kAsset, kFrameworkBinary}}};
  const char* names[2] = {"Old Setup.app", "New Setup.app"};
  fs::path setups[2];
  std::vector<std::string> listings[2];
  std::uint64_t bytes = 0;
  for (int v = 0; v < 2; ++v) {
    const fs::path app = mac.root() / names[v];
    setups[v] = makeSetupCopy(app);
    bytes = writeBundle(carriedBy(app), specs[v]);
    listings[v] = e2e::listTree(carriedBy(app));
  }
  if (listings[0] == listings[1]) return {{"error", "the two versions list the same"}};
  const double prepared = secondsSince(started);

  const fs::path transcript = mac.root() / "transcript.jsonl";
  const std::vector<std::string> handOff = {"--update",
                                            std::to_string(test_support::goneProcess())};
  int installed = 0;
  const e2e::SetupRun first = e2e::runSetupAt(setups[installed], mac, {}, "Continue");
  mac.stopProcesses();
  if (first.status != 0 || e2e::listTree(mac.dest()) != listings[installed]) {
    return {{"error", "the first install failed: " + first.standardError}};
  }

  // Whole runs, measured: the kills are spread evenly over the median.
  std::vector<double> measured;
  for (int i = 0; i < kMeasuredRuns; ++i) {
    const int target = 1 - installed;
    const auto start = Clock::now();
    const int status = startSetupAt(setups[target], mac, handOff, transcript).wait().status;
    measured.push_back(secondsSince(start));
    mac.stopProcesses();
    if (status != 0 || e2e::listTree(mac.dest()) != listings[target] ||
        !e2e::entriesExcept(mac.applications(), "Morvel.app").empty()) {
      return {{"error", "whole hand-off " + std::to_string(i) + " ended with status " +
                            std::to_string(status) + " or did not install the other version"}};
    }
    installed = target;
  }
  std::sort(measured.begin(), measured.end());
  const double typical = measured[kMeasuredRuns / 2];

  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> moment(0.0, typical);
  int runs = 0, kills = 0, completed = 0, unchanged = 0, replaced = 0, broken = 0, leftovers = 0;
  std::vector<std::string> strays;
  while (kills < kKills && runs < kMostRuns) {
    ++runs;
    const int target = 1 - installed;
    ChildProcess setup = startSetupAt(setups[target], mac, handOff, transcript);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    setup.signal(SIGKILL);
    const int status = setup.wait().status;
    mac.stopProcesses();  // an app it may have opened

    const auto now = e2e::listTree(mac.dest());
    const int holds = now == listings[installed] ? installed
                      : now == listings[target]  ? target
                                                 : -1;
    if (status == 128 + SIGKILL) {
      ++kills;
      unchanged += holds == installed;
      replaced += holds == target;
    } else {
      ++completed;
      if (status != 0 || holds != target) {
        failures.push_back("run " + std::to_string(runs) + " ended by itself with status " +
                           std::to_string(status) + " without installing the other version");
      }
    }
    for (const std::string& name : e2e::entriesExcept(mac.applications(), "Morvel.app")) {
      ++leftovers;
      if (!isHiddenInstallItem(name)) strays.push_back(name);
      fs::remove_all(mac.applications() / name);
    }
    if (holds < 0) {
      ++broken;
      failures.push_back("run " + std::to_string(runs) +
                         " left a broken bundle: " + std::to_string(now.size()) +
                         " items instead of " + std::to_string(listings[target].size()));
      break;  // nothing to hand off from any more
    }
    installed = holds;
  }
  return {{"bytes", bytes},
          {"prepared", prepared},
          {"typical", typical},
          {"runs", runs},
          {"kills", kills},
          {"completed", completed},
          {"old", unchanged},
          {"new", replaced},
          {"broken", broken},
          {"leftovers", leftovers},
          {"strays", strays},
          {"failures", failures},
          {"alerts", test_support::readFile(transcript)},
          {"seconds", secondsSince(started)}};
}

TEST(Crash, KilledHandOffsLeaveAWholeBundle) {
  const std::uint64_t seed = seedFromEnvironment();
  // On a tmpfs of its own where it can have one, so that the figures do not
  // depend on the disk's write-back; else in the temporary folder.
  nlohmann::json out;
  {
    const test_support::TempFolder mountPoint("morvel-crash-");
    const test_support::NamespaceRun run = test_support::inPrivateMountNamespace([&] {
      test_support::mountTmpfs(mountPoint.path(), kTmpfsBytes);
      setenv("TMPDIR", mountPoint.path().c_str(), 1);
      nlohmann::json figures = killHandOffs(seed);
      figures["where"] = "a tmpfs";
      return figures.dump();
    });
    ASSERT_FALSE(run.failure) << *run.failure;
    if (run.unavailable) {
      std::printf("[ crash    ] in the temporary folder: %s\n", run.unavailable->c_str());
      out = killHandOffs(seed);
      out["where"] = fs::temp_directory_path().string();
    } else {
      out = nlohmann::json::parse(run.result);
    }
  }
  ASSERT_FALSE(out.contains("error")) << out["error"].get<std::string>();

  std::printf(
      "[ crash    ] on %s: bundle of %d resources, %llu MiB in all; a whole hand-off %.2f s "
      "(median of %d); preparing %.1f s\n",
      out["where"].get<std::string>().c_str(), kSmallFiles,
      static_cast<unsigned long long>(out["bytes"].get<std::uint64_t>() / kMiB),
      out["typical"].get<double>(), kMeasuredRuns, out["prepared"].get<double>());
  std::printf(
      "[ crash    ] kills=%d, old=%d, new=%d, broken=%d, leftovers=%d "
      "(runs=%d, ended before the kill=%d, seed=%llu, %.1f s in all)\n",
      out["kills"].get<int>(), out["old"].get<int>(), out["new"].get<int>(),
      out["broken"].get<int>(), out["leftovers"].get<int>(), out["runs"].get<int>(),
      out["completed"].get<int>(), static_cast<unsigned long long>(seed),
      out["seconds"].get<double>());
  EXPECT_EQ(out["failures"], nlohmann::json::array()) << "seed " << seed;
  EXPECT_EQ(out["broken"], 0);
  EXPECT_EQ(out["strays"], nlohmann::json::array()) << "left in Applications beside the app";
  EXPECT_EQ(out["kills"], kKills) << "too many runs ended before their kill";
  // Hand-offs show nothing; an alert would mean a run was refused.
  EXPECT_EQ(out["alerts"], "");
}

}  // namespace
}  // namespace morvel::faults
