// Every file operation of the install made to fail in turn, through the
// file manager's fault hook, end to end with the built setup.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "tests/faults/fault_support.h"

namespace morvel::faults {
namespace {

const std::string kWelcome = "Install Morvel™ 2.9.57";
const std::string kClosing = "Morvel is installed";
const std::string kFailed = "Couldn’t install Morvel";

size_t starts(const SimulatedMac& mac) {
  size_t n = 0;
  for (const std::string& line : mac.appLogLines()) n += line.rfind("started ", 0) == 0;
  return n;
}

TEST(FileFaults, EachOperationOfTheInstallFailingInTurn) {
  enum class Start { kEmpty, kInstalled };
  enum class Mode { kFresh, kHandOff };
  struct Case {
    const char* faults;  // MORVEL_SETUP_FAULTS
    Start start;
    Mode mode;
    int status;
    std::string lastTitle;  // empty: the run ends without an alert
    const char* text;       // a regular expression for the whole of its text
  };
  const char* kCopied =
      "“Morvel\\.app” couldn’t be copied to “Applications”: Input/output error\\.";
  const char* kAttribute = "The operation couldn’t be completed\\. Input/output error";
  const char* kStagingMoved =
      "“\\.morvel-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.app” couldn’t be moved to "
      "“Applications”: ";
  const std::string kMoveFailed = std::string(kStagingMoved) + "Input/output error\\.";
  const std::string kMoveOntoApp = std::string(kStagingMoved) + "File exists\\.";
  const char* kReplaced =
      "“Morvel\\.app” couldn’t be replaced in “Applications”: Input/output error\\.";
  const char* kClosingText = "Enable Morvel in Privacy & Security → Accessibility .*";
  const std::string fp = "removexattr:com.apple.fileprovider.fpfs#P";

  const Case cases[] = {
      {"copy", Start::kEmpty, Mode::kFresh, 1, kFailed, kCopied},
      {"copy", Start::kInstalled, Mode::kHandOff, 1, kFailed, kCopied},
      {"removexattr:com.apple.FinderInfo", Start::kEmpty, Mode::kFresh, 1, kFailed, kAttribute},
      {"removexattr:com.apple.FinderInfo", Start::kInstalled, Mode::kHandOff, 1, kFailed,
       kAttribute},
      {fp.c_str(), Start::kInstalled, Mode::kFresh, 1, kFailed, kAttribute},
      {fp.c_str(), Start::kInstalled, Mode::kHandOff, 1, kFailed, kAttribute},
      // Nothing seems to be at the destination: into an empty folder the
      // move just works ...
      {"fileExists", Start::kEmpty, Mode::kFresh, 0, kClosing, kClosingText},
      // ... but over an installed app the name-clash test is passed by and
      // the move (it never replaces) finds the app there.
      {"fileExists", Start::kInstalled, Mode::kFresh, 1, kFailed, kMoveOntoApp.c_str()},
      {"fileExists", Start::kInstalled, Mode::kHandOff, 1, kFailed, kMoveOntoApp.c_str()},
      {"move", Start::kEmpty, Mode::kFresh, 1, kFailed, kMoveFailed.c_str()},
      {"replace", Start::kInstalled, Mode::kFresh, 1, kFailed, kReplaced},
      {"replace", Start::kInstalled, Mode::kHandOff, 1, kFailed, kReplaced},
      // The clean-up's removal failing changes nothing.
      {"remove", Start::kEmpty, Mode::kFresh, 0, kClosing, kClosingText},
      {"remove", Start::kInstalled, Mode::kHandOff, 0, "", ""},
      // Not a failure: the replace without an exchange sets the old bundle
      // aside under a hidden name of its own, which must not stay behind.
      {"replace-without-exchange", Start::kInstalled, Mode::kHandOff, 0, "", ""},
  };
  const auto newBundle = e2e::listTree(e2e::carriedBundle());
  const pid_t gone = gonePid();
  for (const Case& c : cases) {
    const bool handOff = c.mode == Mode::kHandOff;
    const std::string name = std::string(c.faults) +
                             (c.start == Start::kEmpty ? ", empty, " : ", installed, ") +
                             (handOff ? "hand-off" : "fresh");
    SCOPED_TRACE(name);
    SimulatedMac mac;
    if (c.start == Start::kInstalled) mac.installOlderApp();
    const auto before = e2e::listTree(mac.dest());
    const std::vector<std::string> args = {"--update", std::to_string(gone)};
    const e2e::SetupRun run =
        e2e::runSetup(mac, handOff ? args : std::vector<std::string>{}, handOff ? "" : "Continue",
                      {{"MORVEL_SETUP_FAULTS", c.faults}});

    EXPECT_EQ(run.status, c.status) << run.standardError;
    std::vector<std::string> titles;
    if (!handOff) titles.push_back(kWelcome);
    if (!c.lastTitle.empty()) titles.push_back(c.lastTitle);
    EXPECT_EQ(run.titles(), titles);
    const std::string text = run.alerts.empty() ? "" : run.alerts.back().value("text", "");
    if (!c.lastTitle.empty()) {
      EXPECT_TRUE(std::regex_match(text, std::regex(c.text))) << text << "\n  !~ " << c.text;
    }
    EXPECT_EQ(e2e::entriesExcept(mac.applications(), "Morvel.app"), std::vector<std::string>{});
    EXPECT_EQ(e2e::listTree(mac.dest()), c.status == 0 ? newBundle : before);
    if (c.status == 0 || handOff) {
      EXPECT_TRUE(e2e::eventually([&] { return starts(mac) >= 1; }, 10))
          << "the app at the destination was not opened";
    } else {
      EXPECT_TRUE(mac.processes().empty());
      EXPECT_EQ(starts(mac), 0u);
    }
    std::printf("[ fault    ] %s: status=%d, last alert \"%s\": %s\n", name.c_str(), run.status,
                run.alerts.empty() ? "" : run.alerts.back().value("title", "").c_str(),
                text.c_str());
  }
}

}  // namespace
}  // namespace morvel::faults
