// Every file operation of the install made to fail in turn, through the
// file manager's fault hook, end to end with the built setup.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>

#include "tests/faults/fault_support.h"
#include "tests/support/alert_titles.h"
#include "tests/support/process_state.h"

namespace morvel::faults {
namespace {

using test_support::kClosing;
using test_support::kFailed;
using test_support::kWelcome;

// The last alert of a run: its title and a regular expression for the whole
// of its text.
struct LastAlert {
  std::string title;
  std::string text;
};
// A run that ends without an alert: a hand-off that went through.
const std::optional<LastAlert> kNoAlert;

TEST(FileFaults, EachOperationOfTheInstallFailingInTurn) {
  enum class Start { kEmpty, kInstalled };
  enum class Mode { kFresh, kHandOff };
  const std::string kStagingMoved =
      "“\\.morvel-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.app” couldn’t be moved to "
      "“Applications”: ";
  const auto failed = [](const std::string& text) { return LastAlert{kFailed, text}; };
  const LastAlert copied =
      failed("“Morvel\\.app” couldn’t be copied to “Applications”: Input/output error\\.");
  const LastAlert attribute = failed("The operation couldn’t be completed\\. Input/output error");
  const LastAlert moveFailed = failed(kStagingMoved + "Input/output error\\.");
  const LastAlert moveOntoApp = failed(kStagingMoved + "File exists\\.");
  const LastAlert replaced =
      failed("“Morvel\\.app” couldn’t be replaced in “Applications”: Input/output error\\.");
  const LastAlert closing{kClosing, "Enable Morvel in Privacy & Security → Accessibility .*"};
  const std::string fp = "removexattr:com.apple.fileprovider.fpfs#P";
  // By default a fresh install into an empty Applications folder that fails.
  struct Case {
    std::string faults;  // MORVEL_SETUP_FAULTS
    Start start = Start::kEmpty;
    Mode mode = Mode::kFresh;
    int status = 1;
    std::optional<LastAlert> last = kNoAlert;
  };
  const Case cases[] = {
      {.faults = "copy", .last = copied},
      {.faults = "copy", .start = Start::kInstalled, .mode = Mode::kHandOff, .last = copied},
      {.faults = "removexattr:com.apple.FinderInfo", .last = attribute},
      {.faults = "removexattr:com.apple.FinderInfo",
       .start = Start::kInstalled,
       .mode = Mode::kHandOff,
       .last = attribute},
      {.faults = fp, .start = Start::kInstalled, .last = attribute},
      {.faults = fp, .start = Start::kInstalled, .mode = Mode::kHandOff, .last = attribute},
      // Nothing seems to be at the destination: into an empty folder the
      // move just works ...
      {.faults = "fileExists", .status = 0, .last = closing},
      // ... but over an installed app the name-clash test is passed by and
      // the move (it never replaces) finds the app there.
      {.faults = "fileExists", .start = Start::kInstalled, .last = moveOntoApp},
      {.faults = "fileExists",
       .start = Start::kInstalled,
       .mode = Mode::kHandOff,
       .last = moveOntoApp},
      {.faults = "move", .last = moveFailed},
      {.faults = "replace", .start = Start::kInstalled, .last = replaced},
      {.faults = "replace", .start = Start::kInstalled, .mode = Mode::kHandOff, .last = replaced},
      // The clean-up's removal failing changes nothing.
      {.faults = "remove", .status = 0, .last = closing},
      {.faults = "remove", .start = Start::kInstalled, .mode = Mode::kHandOff, .status = 0},
      // Not a failure: the replace without an exchange sets the old bundle
      // aside under a hidden name of its own, which must not stay behind.
      {.faults = "replace-without-exchange",
       .start = Start::kInstalled,
       .mode = Mode::kHandOff,
       .status = 0},
  };
  const auto newBundle = e2e::listTree(e2e::carriedBundle());
  const pid_t gone = test_support::goneProcess();
  for (const Case& c : cases) {
    const bool handOff = c.mode == Mode::kHandOff;
    const std::string name = c.faults + (c.start == Start::kEmpty ? ", empty, " : ", installed, ") +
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
    if (c.last) titles.push_back(c.last->title);
    EXPECT_EQ(run.titles(), titles);
    const std::string text = run.lastText();
    if (c.last) {
      EXPECT_TRUE(std::regex_match(text, std::regex(c.last->text)))
          << text << "\n  !~ " << c.last->text;
    }
    EXPECT_EQ(e2e::entriesExcept(mac.applications(), "Morvel.app"), std::vector<std::string>{});
    EXPECT_EQ(e2e::listTree(mac.dest()), c.status == 0 ? newBundle : before);
    if (c.status == 0 || handOff) {
      EXPECT_TRUE(mac.awaitAppStarts(1)) << "the app at the destination was not opened";
    } else {
      EXPECT_TRUE(mac.processes().empty());
      EXPECT_EQ(mac.appStarts(), 0u);
    }
    std::printf("[ fault    ] %s: status=%d, last alert \"%s\": %s\n", name.c_str(), run.status,
                run.alerts.empty() ? "" : run.alerts.back().value("title", "").c_str(),
                text.c_str());
  }
}

}  // namespace
}  // namespace morvel::faults
