// An install into an Applications folder whose file system fills up during
// the copy: a small tmpfs, mounted in a private mount namespace, that holds
// an installed app and has less room than the carried bundle needs.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tests/faults/fault_support.h"
#include "tests/support/alert_titles.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/process_state.h"

namespace morvel::faults {
namespace {

using test_support::kFailed;
using test_support::kWelcome;

// Runs the setup against an Applications folder that is too small, once as a fresh install and
// once as a hand-off, and expects the installed app to stay as it was. Each case makes a copy of
// the setup whose bundle has a 12 MiB file in it, then enters a mount namespace, mounts the 4 MiB
// tmpfs, installs the older app and runs the setup there. What was seen comes back as JSON text,
// and the checks on it run outside the namespace.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kTmpfsBytes = 4 * kMiB;

TEST(FullDisk, ACopyThatRunsOutOfSpaceChangesNothing) {
  struct Case {
    const char* name;
    bool handOff;
  };
  const Case cases[] = {{.name = "fresh install over an installed app", .handOff = false},
                        {.name = "hand-off", .handOff = true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMac mac;
    const fs::path setupApp = mac.root() / "Large Setup.app";
    const fs::path setup = makeSetupCopy(setupApp);
    const std::uint64_t carried =
        writeBundle(carriedBy(setupApp),
                    {.version = "2.9.57", .seed = 7, .smallFiles = 300, .largeFiles = {12 * kMiB}});
    const std::vector<std::string> args =
        c.handOff
            ? std::vector<std::string>{"--update", std::to_string(test_support::goneProcess())}
            : std::vector<std::string>{};

    // Everything on the tmpfs is looked at inside the namespace.
    const test_support::NamespaceRun inside = test_support::inPrivateMountNamespace([&] {
      // Mounted before the older app is installed: a mount hides what the folder held until then,
      // so an app installed first would be out of the setup's sight.
      test_support::mountTmpfs(mac.applications(), kTmpfsBytes);
      mac.installOlderApp();
      const auto before = e2e::listTree(mac.dest());
      // Zeroed, so that a failed statvfs gives a capacity of 0 and the check of the used bytes
      // against it stops the test.
      struct statvfs volume {};
      statvfs(mac.applications().c_str(), &volume);
      const e2e::SetupRun run = e2e::runSetupAt(setup, mac, args, c.handOff ? "" : "Continue");
      // The mount doesn't exist outside the namespace, so whatever the checks need has to leave in
      // this one string.
      const nlohmann::json seen = {
          {"status", run.status},
          {"titles", run.titles()},
          {"text", run.lastText()},
          {"stderr", run.standardError},
          {"installed", !before.empty()},
          {"unchanged", e2e::listTree(mac.dest()) == before},
          {"others", e2e::entriesExcept(mac.applications(), "Morvel.app")},
          {"capacity", volume.f_blocks * volume.f_frsize},
          {"used", treeBytes(mac.dest())}};
      return seen.dump();
    });
    // Ends the whole test, not just this case. A failure inside the namespace is an error instead,
    // and is ruled out before the result is parsed.
    if (inside.unavailable) GTEST_SKIP() << *inside.unavailable;
    ASSERT_FALSE(inside.failure) << *inside.failure;
    const nlohmann::json out = nlohmann::json::parse(inside.result);

    // The folder has room for the installed app but not for the new one.
    const std::uint64_t capacity = out["capacity"];
    // These three are preconditions, so they stop the test: with enough room, or with no app to
    // keep, the checks below would prove nothing.
    ASSERT_LT(capacity, carried);
    ASSERT_LT(out["used"].get<std::uint64_t>(), capacity);
    ASSERT_TRUE(out["installed"]);

    EXPECT_EQ(out["status"], 1) << out["stderr"];
    std::vector<std::string> titles;
    // A fresh run shows the welcome alert and then the failure, a hand-off the failure alone,
    // which is why only the fresh run is given an answer.
    if (!c.handOff) titles.push_back(kWelcome);
    titles.push_back(kFailed);
    EXPECT_EQ(out["titles"].get<std::vector<std::string>>(), titles);
    EXPECT_EQ(out["text"],
              "“Morvel.app” couldn’t be copied to “Applications”: No space left on device.");
    EXPECT_TRUE(out["unchanged"]) << "the installed app was changed";
    EXPECT_EQ(out["others"], nlohmann::json::array()) << "left at the staging URL";
    if (c.handOff) {
      EXPECT_TRUE(mac.awaitAppStarts(1)) << "the installed app was not reopened";
    } else {
      EXPECT_TRUE(mac.appLogLines().empty());
    }
    std::printf(
        "[ full disk] %s: tmpfs %llu KiB, installed app %llu KiB, carried %llu KiB: "
        "status %d, \"%s\"\n",
        c.name, static_cast<unsigned long long>(capacity / 1024),
        static_cast<unsigned long long>(out["used"].get<std::uint64_t>() / 1024),
        static_cast<unsigned long long>(carried / 1024), out["status"].get<int>(),
        out["text"].get<std::string>().c_str());
  }
}

}  // namespace
}  // namespace morvel::faults
