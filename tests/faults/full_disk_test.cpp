// An install into an Applications folder whose file system fills up during
// the copy: a small tmpfs, mounted in a private mount namespace, that holds
// an installed app and has less room than the carried bundle needs.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>

#include "tests/faults/fault_support.h"

namespace morvel::faults {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kTmpfsBytes = 4 * kMiB;

TEST(FullDisk, ACopyThatRunsOutOfSpaceChangesNothing) {
  struct Case {
    const char* name;
    bool handOff;
  };
  const Case cases[] = {{"fresh install over an installed app", false}, {"hand-off", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedMac mac;
    const fs::path setupApp = mac.root() / "Large Setup.app";
    const fs::path setup = makeSetupCopy(setupApp);
    const std::uint64_t carried = writeBundle(carriedBy(setupApp), {"2.9.57", 7, 300, {12 * kMiB}});
    const std::vector<std::string> args =
        c.handOff ? std::vector<std::string>{"--update", std::to_string(gonePid())}
                  : std::vector<std::string>{};

    // Everything on the tmpfs is looked at inside the namespace.
    const nlohmann::json out = inPrivateMountNamespace([&]() -> nlohmann::json {
      if (const std::string why = mountTmpfs(mac.applications(), kTmpfsBytes); !why.empty()) {
        return {{"skip", why}};
      }
      mac.installOlderApp();
      const auto before = e2e::listTree(mac.dest());
      struct statvfs volume {};
      statvfs(mac.applications().c_str(), &volume);
      const e2e::SetupRun run = e2e::runSetupAt(setup, mac, args, c.handOff ? "" : "Continue");
      return {{"status", run.status},
              {"titles", run.titles()},
              {"text", run.alerts.empty() ? "" : run.alerts.back().value("text", "")},
              {"stderr", run.standardError},
              {"installed", !before.empty()},
              {"unchanged", e2e::listTree(mac.dest()) == before},
              {"others", e2e::entriesExcept(mac.applications(), "Morvel.app")},
              {"capacity", volume.f_blocks * volume.f_frsize},
              {"used", treeBytes(mac.dest())}};
    });
    if (out.contains("skip")) GTEST_SKIP() << out["skip"].get<std::string>();
    ASSERT_FALSE(out.contains("error")) << out["error"];

    // The folder has room for the installed app but not for the new one.
    const std::uint64_t capacity = out["capacity"];
    ASSERT_LT(capacity, carried);
    ASSERT_LT(out["used"].get<std::uint64_t>(), capacity);
    ASSERT_TRUE(out["installed"]);

    EXPECT_EQ(out["status"], 1) << out["stderr"];
    std::vector<std::string> titles;
    if (!c.handOff) titles.push_back("Install Morvel™ 2.9.57");
    titles.push_back("Couldn’t install Morvel");
    EXPECT_EQ(out["titles"].get<std::vector<std::string>>(), titles);
    EXPECT_EQ(out["text"],
              "“Morvel.app” couldn’t be copied to “Applications”: No space left on device.");
    EXPECT_TRUE(out["unchanged"]) << "the installed app was changed";
    EXPECT_EQ(out["others"], nlohmann::json::array()) << "left at the staging URL";
    if (c.handOff) {
      EXPECT_TRUE(e2e::eventually(
          [&] {
            for (const std::string& line : mac.appLogLines()) {
              if (line.rfind("started ", 0) == 0) return true;
            }
            return false;
          },
          10))
          << "the installed app was not reopened";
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
