// Update hand-offs of a large bundle killed at random moments: whatever the
// moment, the destination holds a whole bundle, the old or the new one, and
// nothing but hidden staging items is left beside it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/faults/fault_support.h"

namespace morvel::faults {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;
// About the size of a real release: 3,000 resources, a 200 MiB asset and a
// 100 MiB framework binary.
constexpr int kSmallFiles = 3000;
constexpr std::uint64_t kAsset = 200 * kMiB;
constexpr std::uint64_t kFrameworkBinary = 100 * kMiB;
constexpr int kMeasuredRuns = 4;
constexpr int kKills = 10;
constexpr int kMostRuns = 3 * kKills;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t seedFromEnvironment() {
  if (const char* text = std::getenv("MORVEL_CRASH_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}();
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Crash, KilledHandOffsLeaveAWholeBundle) {
  const auto started = Clock::now();
  SimulatedMac mac;
  // Two setups, one carrying each version: every run updates from the
  // version installed to the other one, so nothing has to be put back.
  const BundleSpec specs[2] = {{"2.9.56", 1, kSmallFiles, {kAsset, kFrameworkBinary}},
                               {"2.9.57", 2, kSmallFiles, {kAsset, kFrameworkBinary}}};
  const char* names[2] = {"Old Setup.app", "New Setup.app"};
  fs::path setups[2];
  std::vector<std::string> listings[2];
  std::uint64_t bytes = 0;
  for (int v = 0; v < 2; ++v) {
    const fs::path app = mac.root() / names[v];
    setups[v] = makeSetupCopy(app);
    bytes = writeBundle(carriedBy(app), specs[v]);
    listings[v] = treeListing(carriedBy(app));
  }
  ASSERT_NE(listings[0], listings[1]);
  const double prepared = secondsSince(started);

  const fs::path transcript = mac.root() / "transcript.jsonl";
  const pid_t gone = gonePid();
  const std::vector<std::string> handOff = {"--update", std::to_string(gone)};
  int installed = 0;
  const e2e::SetupRun first = e2e::runSetupAt(setups[installed], mac, {}, "Continue");
  ASSERT_EQ(first.status, 0) << first.standardError;
  mac.stopProcesses();
  ASSERT_EQ(treeListing(mac.dest()), listings[installed]);

  // A whole run, measured, then the same run killed at moments spread
  // evenly over that time.
  double measured = 0;
  for (int i = 0; i < kMeasuredRuns; ++i) {
    const int target = 1 - installed;
    const auto start = Clock::now();
    const int status = waitForChild(startSetupAt(setups[target], mac, handOff, transcript));
    measured += secondsSince(start);
    ASSERT_EQ(status, 0);
    mac.stopProcesses();
    ASSERT_EQ(treeListing(mac.dest()), listings[target]);
    ASSERT_EQ(e2e::entriesExcept(mac.applications(), "Morvel.app"), std::vector<std::string>{});
    installed = target;
  }
  const double typical = measured / kMeasuredRuns;

  const std::uint64_t seed = seedFromEnvironment();
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> moment(0.0, typical);
  int runs = 0, kills = 0, completed = 0, unchanged = 0, replaced = 0, broken = 0, leftovers = 0;
  std::vector<std::string> strays;
  double tStop = 0, tList = 0, tClean = 0;
  while (kills < kKills && runs < kMostRuns) {
    ++runs;
    const int target = 1 - installed;
    const pid_t pid = startSetupAt(setups[target], mac, handOff, transcript);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    kill(pid, SIGKILL);
    const int status = waitForChild(pid);
    const auto t1 = Clock::now();
    mac.stopProcesses();  // an app it may have opened
    const auto t2 = Clock::now();
    const auto now = treeListing(mac.dest());
    const auto t3 = Clock::now();
    tStop += std::chrono::duration<double>(t2 - t1).count();
    tList += std::chrono::duration<double>(t3 - t2).count();
    const int holds = now == listings[installed] ? installed : now == listings[target] ? target : -1;
    if (status == 128 + SIGKILL) {
      ++kills;
      if (holds == installed) ++unchanged;
      if (holds == target) ++replaced;
    } else {
      ++completed;
      EXPECT_EQ(status, 0);
      EXPECT_EQ(holds, target) << "a completed run left the other bundle";
    }
    for (const std::string& name : e2e::entriesExcept(mac.applications(), "Morvel.app")) {
      ++leftovers;
      if (!isHiddenInstallItem(name)) strays.push_back(name);
      fs::remove_all(mac.applications() / name);
    }
    tClean += secondsSince(t3);
    if (holds < 0) {
      ++broken;
      ADD_FAILURE() << "run " << runs << " (seed " << seed << ") left a broken bundle: "
                    << now.size() << " items instead of " << listings[target].size();
      break;  // nothing to hand off from any more
    }
    installed = holds;
  }

  std::printf("[ crash    ] bundle: %d resources, %llu MiB in all; setup run %.2f s "
              "(mean of %d), preparing %.1f s\n",
              kSmallFiles, static_cast<unsigned long long>(bytes / kMiB), typical, kMeasuredRuns,
              prepared);
  std::printf("[ crash    ] kills=%d, old=%d, new=%d, broken=%d, leftovers=%d "
              "(runs=%d, completed before the kill=%d, seed=%llu, %.1f s in all)\n",
              kills, unchanged, replaced, broken, leftovers, runs, completed,
              static_cast<unsigned long long>(seed), secondsSince(started));
  std::printf("stop %.1f list %.1f clean %.1f\n", tStop, tList, tClean);
  EXPECT_EQ(kills, kKills) << "too many runs ended before their kill";
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(strays, std::vector<std::string>{}) << "left in Applications beside the app";
  // Hand-offs show nothing; an alert would mean a run was refused.
  EXPECT_EQ(contents(transcript), "");
}

}  // namespace
}  // namespace morvel::faults
