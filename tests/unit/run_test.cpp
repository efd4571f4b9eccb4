#include "setup/run.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace morvel {
namespace {

using testing::ExitRequested;
using testing::FakeAlert;
using testing::FakeItem;
using testing::FakePlatform;

constexpr const char* kSource = "/Setup.app/Contents/Resources/Morvel.app";
constexpr const char* kDest = "/Applications/Morvel.app";
constexpr const char* kWelcome = "Install Morvel™ 2.9.57";
constexpr const char* kRunning = "Quit Morvel before updating";
constexpr const char* kClash = "Another app is named Morvel";
constexpr const char* kFailed = "Couldn’t install Morvel";
constexpr const char* kClosing = "Morvel is installed";

struct Outcome {
  int status;
  bool returned;  // from runSetup, rather than through exit
};

Outcome runWith(FakePlatform& p, std::vector<std::string> args) {
  try {
    return {runSetup(p, std::move(args)), true};
  } catch (const ExitRequested& e) {
    return {e.status, false};
  }
}

std::vector<std::string> titles(const FakePlatform& p) {
  std::vector<std::string> out;
  for (const auto& a : p.alertFactory.shown) out.push_back(a.title);
  return out;
}

// A platform that carries the bundle; `answer` presses that button in
// every alert that has it.
std::unique_ptr<FakePlatform> makePlatform(const std::string& answer = "Continue") {
  auto p = std::make_unique<FakePlatform>();
  p->fs.items[kSource] = FakeItem{true, "com.tarvik.morvel", "new", {}};
  p->alertFactory.answerer = [answer](FakeAlert&) { return answer; };
  // Tiling already off: the tiling stage shows nothing and writes nothing.
  for (const char* key : {"EnableTilingByEdgeDrag", "EnableTopTilingByEdgeDrag",
                          "EnableTilingOptionAccelerator"}) {
    p->prefs.stored["com.apple.WindowManager"][key] = testing::boolean(false);
  }
  return p;
}

void installApp(FakePlatform& p, const std::string& content = "old") {
  p.fs.items[kDest] = FakeItem{true, "com.tarvik.morvel", content, {}};
}

TEST(Run, StartsAsAForegroundAppBeforeAnythingElse) {
  auto p = makePlatform("Cancel");
  runWith(*p, {"setup"});
  ASSERT_GE(p->log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(p->log.begin(), p->log.begin() + 3),
            (std::vector<std::string>{"activationPolicy 0", "finishLaunching", "activate YES"}));
}

TEST(Run, TableOfEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(FakePlatform&)> arrange;
    std::string answer;
    Outcome outcome;
    std::vector<std::string> alerts;
    std::string destContent;  // "" when nothing may be at dest afterwards
    int opens;
    bool copied;
  };
  const std::vector<std::string> handOff = {"setup", "--update", "77"};
  const auto running = [](FakePlatform& p) { p.running.instances = {{42, 1e9}}; };
  const Case cases[] = {
      {"declined", {"setup"}, nullptr, "Cancel", {0, false}, {kWelcome}, "", 0, false},
      {"declined over an installed app", {"setup"}, [](FakePlatform& p) { installApp(p); },
       "Cancel", {0, false}, {kWelcome}, "old", 0, false},
      {"running, fresh", {"setup"}, running, "Continue", {1, false}, {kWelcome, kRunning}, "", 0, false},
      {"running, hand-off (another pid)", handOff,
       [&](FakePlatform& p) { installApp(p); running(p); }, "", {1, false}, {kRunning}, "old", 0, false},
      // The running instance is refused first, whatever stands at dest.
      {"running, and another app at dest", {"setup"},
       [&](FakePlatform& p) {
         running(p);
         p.fs.items[kDest] = FakeItem{true, "com.example.other", "other", {}};
       },
       "Continue", {1, false}, {kWelcome, kRunning}, "other", 0, false},
      {"clash: plain file", {"setup"},
       [](FakePlatform& p) { p.fs.items[kDest] = FakeItem{false, std::nullopt, "file", {}}; },
       "Continue", {1, false}, {kWelcome, kClash}, "file", 0, false},
      {"clash: folder without identifier", {"setup"},
       [](FakePlatform& p) { p.fs.items[kDest] = FakeItem{true, std::nullopt, "folder", {}}; },
       "Continue", {1, false}, {kWelcome, kClash}, "folder", 0, false},
      {"clash: another app", {"setup"},
       [](FakePlatform& p) { p.fs.items[kDest] = FakeItem{true, "com.example.other", "other", {}}; },
       "Continue", {1, false}, {kWelcome, kClash}, "other", 0, false},
      {"install failed, fresh", {"setup"}, [](FakePlatform& p) { p.fm.failing.insert("copy"); },
       "Continue", {1, false}, {kWelcome, kFailed}, "", 0, true},
      {"install failed, hand-off: reopens the old app", handOff,
       [](FakePlatform& p) { installApp(p); p.fm.failing.insert("replace"); }, "", {1, false},
       {kFailed}, "old", 1, true},
      {"install failed, hand-off, the reopening fails too", handOff,
       [](FakePlatform& p) {
         installApp(p);
         p.fm.failing.insert("replace");
         p.workspaceImpl.openFails = true;
       },
       "", {1, false}, {kFailed}, "old", 1, true},
      {"setup without resources, hand-off", handOff,
       [](FakePlatform& p) { installApp(p); p.bundleSource.resources.reset(); }, "", {1, false},
       {kFailed}, "old", 1, false},
      {"completed, fresh", {"setup"}, nullptr, "Continue", {0, true}, {kWelcome, kClosing}, "new",
       1, true},
      {"completed, over an installed app", {"setup"}, [](FakePlatform& p) { installApp(p); },
       "Continue", {0, true}, {kWelcome, kClosing}, "new", 1, true},
      {"completed, hand-off", handOff, [](FakePlatform& p) { installApp(p); }, "", {0, true}, {},
       "new", 1, true},
      // The opening's result is not looked at: the run still completed.
      {"completed, fresh, the opening fails", {"setup"},
       [](FakePlatform& p) { p.workspaceImpl.openFails = true; }, "Continue", {0, true},
       {kWelcome, kClosing}, "new", 1, true},
      {"completed, hand-off, the opening fails", handOff,
       [](FakePlatform& p) { installApp(p); p.workspaceImpl.openFails = true; }, "", {0, true}, {},
       "new", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = makePlatform(c.answer);
    if (c.arrange) c.arrange(*p);
    const auto before = p->fs.items;
    const Outcome outcome = runWith(*p, c.args);
    EXPECT_EQ(outcome.status, c.outcome.status);
    EXPECT_EQ(outcome.returned, c.outcome.returned);
    EXPECT_EQ(titles(*p), c.alerts);
    if (c.destContent.empty()) {
      EXPECT_FALSE(p->fs.has(kDest));
    } else {
      ASSERT_TRUE(p->fs.has(kDest));
      EXPECT_EQ(p->fs.items.at(kDest).content, c.destContent);
    }
    EXPECT_EQ(p->logged("open").size(), static_cast<size_t>(c.opens));
    // The opening, when there is one, is the last thing the run does.
    if (c.opens > 0) {
      EXPECT_EQ(p->log[p->log.size() - (outcome.returned ? 1 : 2)], std::string("open ") + kDest);
    }
    // Refusals and declines change nothing at all.
    if (c.destContent != "new") {
      EXPECT_EQ(p->fs.items.size(), before.size());
    }
    EXPECT_EQ(!p->logged("copy").empty(), c.copied);
  }
}

TEST(Run, InstallFailureShowsTheErrorsOwnDescription) {
  auto p = makePlatform();
  p->fm.failing.insert("copy");
  runWith(*p, {"setup"});
  ASSERT_EQ(p->alertFactory.shown.size(), 2u);
  EXPECT_EQ(p->alertFactory.shown[1].text, "“Morvel.app” couldn’t be copied.");
  EXPECT_EQ(p->alertFactory.shown[1].buttons, std::vector<std::string>{"OK"});

  auto damaged = makePlatform();
  damaged->bundleSource.resources.reset();
  runWith(*damaged, {"setup"});
  ASSERT_EQ(damaged->alertFactory.shown.size(), 2u);
  EXPECT_EQ(damaged->alertFactory.shown[1].text, "Setup is damaged: its copy of Morvel is missing.");
}

TEST(Run, AlertTexts) {
  auto p = makePlatform();
  runWith(*p, {"setup"});
  ASSERT_EQ(p->alertFactory.shown.size(), 2u);
  EXPECT_EQ(p->alertFactory.shown[0].text,
            "Setup installs Morvel in Applications and turns off macOS edge, top and Option-drag "
            "tiling for this account on macOS 15 or later.");
  EXPECT_EQ(p->alertFactory.shown[0].buttons, (std::vector<std::string>{"Continue", "Cancel"}));
  EXPECT_EQ(p->alertFactory.shown[1].text,
            "Enable Morvel in Privacy & Security → Accessibility and Screen & System Audio "
            "Recording. When updating, remove and re-add the app if macOS resets access.");

  auto running = makePlatform();
  running->running.instances = {{42, 1e9}};
  runWith(*running, {"setup"});
  EXPECT_EQ(running->alertFactory.shown.back().text,
            "Choose Quit Morvel from the menu bar, then open this installer again.");

  auto clash = makePlatform();
  clash->fs.items[kDest] = FakeItem{false, std::nullopt, "file", {}};
  runWith(*clash, {"setup"});
  EXPECT_EQ(clash->alertFactory.shown.back().text, "Move that app out of Applications first.");
}

TEST(Run, DecliningLooksNothingUp) {
  auto p = makePlatform("Cancel");
  p->running.instances = {{42, 1e9}};
  EXPECT_EQ(runWith(*p, {"setup"}).status, 0);
  EXPECT_EQ(p->running.lookups, 0);
  EXPECT_TRUE(p->logged("exists").empty());
}

TEST(Run, ModeDetection) {
  struct Case {
    std::vector<std::string> args;
    std::optional<FakeItem> atDest;
    bool updating;
    bool bundleOpened;  // during mode detection
  };
  const FakeItem app{true, "com.tarvik.morvel", "old", {}};
  const Case cases[] = {
      {{"setup"}, app, false, false},
      {{"setup", "--update", "77"}, app, true, true},
      {{"setup", "--update", "+77"}, app, true, true},
      {{"setup", "--update", "-2147483648"}, app, true, true},
      {{"setup", "--update", "77"}, std::nullopt, false, true},
      {{"setup", "--update", "77"}, FakeItem{false, std::nullopt, "file", {}}, false, true},
      {{"setup", "--update", "77"}, FakeItem{true, std::nullopt, "folder", {}}, false, true},
      {{"setup", "--update", "77"}, FakeItem{true, "com.example.other", "x", {}}, false, true},
      {{"setup", "--update", "12a"}, app, false, false},
      {{"setup", "--update", "2147483648"}, app, false, false},
      {{"setup", "--update", ""}, app, false, false},
      {{"setup", "--update"}, app, false, false},
      {{"setup", "--update", "77", "78"}, app, false, false},
      {{"setup", "77", "--update"}, app, false, false},
      {{"setup", "--Update", "77"}, app, false, false},
      {{"setup", "-update", "77"}, app, false, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    auto p = makePlatform("Cancel");
    if (c.atDest) p->fs.items[kDest] = *c.atDest;
    runWith(*p, c.args);
    const bool welcomed = !p->alertFactory.shown.empty() && p->alertFactory.shown[0].title == kWelcome;
    EXPECT_EQ(!welcomed, c.updating);
    // Bundle look-ups before the first alert or the wait belong to mode detection.
    int opened = 0;
    for (const std::string& entry : p->log) {
      if (entry.rfind("runModal", 0) == 0 || entry.rfind("running", 0) == 0) break;
      if (entry == std::string("bundle ") + kDest) ++opened;
    }
    EXPECT_EQ(opened, c.bundleOpened ? 1 : 0);
  }
}

class AwaitExitTest : public ::testing::Test {
 protected:
  FakePlatform p;
  double start() const { return 1000.0; }
};

TEST_F(AwaitExitTest, GoneAtTheFirstPassTurnsNothing) {
  awaitExit(p.running, p.clock, 77);
  EXPECT_EQ(p.clock.turns, 0);
  EXPECT_EQ(p.running.lookups, 1);
}

TEST_F(AwaitExitTest, AnotherInstanceIsNotAwaited) {
  p.running.instances = {{78, 1e9}, {-77, 1e9}};
  awaitExit(p.running, p.clock, 77);
  EXPECT_EQ(p.clock.turns, 0);
}

TEST_F(AwaitExitTest, EndsAtTheFirstPassAfterTheProcessHasGone) {
  p.running.instances = {{12, 1e9}, {77, start() + 2.05}};
  awaitExit(p.running, p.clock, 77);
  EXPECT_EQ(p.clock.turns, 21);  // passes at +0.0 … +2.0 find it, +2.1 does not
  EXPECT_EQ(p.running.lookups, 22);
}

TEST_F(AwaitExitTest, GivesUpAtTheDeadline) {
  p.running.instances = {{77, 1e9}};
  awaitExit(p.running, p.clock, 77);
  // The wait ends at the first pass that finds the deadline reached.
  EXPECT_GE(p.clock.time, start() + 15.0);
  EXPECT_LT(p.clock.time - 0.1, start() + 15.0);
  EXPECT_EQ(p.running.lookups, p.clock.turns);
}

TEST(Run, HandOffWaitsThenInstallsWithoutAlerts) {
  auto p = makePlatform();
  installApp(*p);
  p->running.instances = {{77, 1000.0 + 0.35}};
  const Outcome outcome = runWith(*p, {"setup", "--update", "77"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.returned);
  EXPECT_EQ(p->clock.turns, 4);
  EXPECT_TRUE(p->alertFactory.shown.empty());
  EXPECT_EQ(p->fs.items.at(kDest).content, "new");

  auto stuck = makePlatform();
  installApp(*stuck);
  stuck->running.instances = {{77, 1e9}};
  EXPECT_EQ(runWith(*stuck, {"setup", "--update", "77"}).status, 1);
  EXPECT_EQ(titles(*stuck), std::vector<std::string>{kRunning});
  EXPECT_EQ(stuck->fs.items.at(kDest).content, "old");
  EXPECT_TRUE(stuck->logged("copy").empty());
}

TEST(Run, FreshInstallNeverTurnsTheRunLoop) {
  auto p = makePlatform();
  runWith(*p, {"setup"});
  EXPECT_EQ(p->clock.turns, 0);
}

}  // namespace
}  // namespace morvel
