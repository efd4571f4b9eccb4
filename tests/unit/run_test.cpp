/*
 * Runs the whole of runSetup, and awaitExit by itself, against a FakePlatform and checks how each
 * run ended, what it showed, what it did and in which order. A test first builds a platform with
 * makePlatform, then arranges files, running instances or failures on it, and only then calls
 * runWith, since the run reads that state as it goes. Afterwards the assertions read the fake's
 * alerts, files, counters and its log, which is the one record of order across the services. The
 * fake gathers these over its lifetime, so every run gets a platform of its own.
 */
#include "setup/run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

#include "setup/tiling/tiling.h"
#include "tests/support/alert_titles.h"
#include "tests/unit/fakes.h"

namespace morvel {
namespace {

using fakes::ExitRequested;
using fakes::FakeAlert;
using fakes::FakeItem;
using fakes::FakePlatform;
using fakes::FileOperation;
using test_support::kClash;
using test_support::kClosing;
using test_support::kFailed;
using test_support::kRunning;
using test_support::kWarning;
using test_support::kWelcome;

constexpr const char* kSource = "/Setup.app/Contents/Resources/Morvel.app";
constexpr const char* kDest = "/Applications/Morvel.app";

// How a run ended: runSetup returned its status, or the run ended the
// process with it.
struct Outcome {
  int status;
  bool returned;
  // Compares both fields, so returning 0 and exiting with 0 are different ends: a completed run
  // returns, a declined one exits.
  bool operator==(const Outcome&) const = default;
};
constexpr Outcome kReturned0{.status = 0, .returned = true};
constexpr Outcome kExited0{.status = 0, .returned = false};
constexpr Outcome kExited1{.status = 1, .returned = false};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. A failed expectation then reads "exited 1" instead of a dump of bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.returned ? "returned " : "exited ") << outcome.status;
}

Outcome runWith(FakePlatform& p, std::vector<std::string> args) {
  try {
    return {runSetup(p, std::move(args)), true};
  } catch (const ExitRequested& e) {
    // The fake throws where a real run would end the process, so nothing in runSetup after that
    // point is carried out. Other exceptions pass through and fail the test.
    return {e.status, false};
  }
}

std::vector<std::string> titles(FakePlatform& p) {
  std::vector<std::string> out;
  for (const auto& a : p.alerts().shown) out.push_back(a.title);
  return out;
}

// A platform that carries the bundle; `answer` presses that button in
// every alert that has it.
std::unique_ptr<FakePlatform> makePlatform(const std::string& answer = "Continue") {
  auto p = std::make_unique<FakePlatform>();
  p->fileSystem().items[kSource] = FakeItem{true, "com.tarvik.morvel", "new", {}};
  // The answer is captured by value because the lambda is called long after this function's
  // parameter has gone.
  p->alerts().answerer = [answer](FakeAlert&) { return answer; };
  // Tiling already off: the tiling stage shows nothing and writes nothing.
  for (const char* key : Tiling::keys) {
    // The keys must be stored as false, not just left out: the stage treats an absent key as not
    // yet off and would write a record and switch it off.
    p->preferences().stored["com.apple.WindowManager"][key] = fakes::boolean(false);
  }
  return p;
}

// Same identifier as the carried bundle, so setup takes it for an earlier Morvel and not for a
// clash. The content tells the two apart afterwards: "old" means untouched, "new" means replaced.
void installApp(FakePlatform& p, const std::string& content = "old") {
  p.fileSystem().items[kDest] = FakeItem{true, "com.tarvik.morvel", content, {}};
}

TEST(Run, StartsAsAForegroundAppBeforeAnythingElse) {
  // With the hand-off's arguments, mode detection looks at the destination:
  // that too comes after the start-up.
  const std::vector<std::vector<std::string>> argumentLists = {
      {"setup"}, {"setup", "--update", "77"}, {"setup", "--update", "12a"}};
  for (const auto& args : argumentLists) {
    SCOPED_TRACE(args.size() > 2 ? args[2] : "no arguments");
    auto p = makePlatform("Cancel");
    installApp(*p);
    runWith(*p, args);
    // Asks for one entry more than the three compared below: this keeps the iterator range valid
    // and shows that the run went on after its start-up.
    ASSERT_GE(p->log().size(), 4u);
    EXPECT_EQ(std::vector<std::string>(p->log().begin(), p->log().begin() + 3),
              (std::vector<std::string>{"activationPolicy 0", "finishLaunching", "activate YES"}));
  }
}

// The tiling stage comes after a successful install and before the closing
// notice, and a failed install never reaches it: with the keys on, it has
// something to do.
TEST(Run, TheTilingStageFollowsASuccessfulInstall) {
  for (const bool installFails : {false, true}) {
    SCOPED_TRACE(installFails ? "the install fails" : "the install succeeds");
    auto p = makePlatform();
    // Flips the entries makePlatform has stored. The loop adds none, so it relies on every key
    // being there already.
    for (auto& [key, value] : p->preferences().stored["com.apple.WindowManager"]) {
      value = fakes::boolean(true);
    }
    if (installFails) p->fileManager().failing.insert(FileOperation::kMove);
    runWith(*p, {"setup"});
    // Positions in the log of the first and the last entry that starts with
    // one of `prefixes`; -1 for none.
    const fakes::Log& log = p->log();
    // Example: if the entries that match are at 5, 6 and 9, the result is {5, 9}. Comparing the
    // last position of one stage with the first of the next proves that the stages don't overlap.
    const auto positions = [&](std::vector<std::string> prefixes) {
      std::ptrdiff_t firstAt = -1;
      std::ptrdiff_t lastAt = -1;
      for (std::size_t i = 0; i < log.size(); ++i) {
        for (const std::string& prefix : prefixes) {
          // With a start position of 0, rfind can match only at the beginning of the entry, which
          // makes this a starts-with test.
          if (log[i].rfind(prefix, 0) != 0) continue;
          if (firstAt < 0) firstAt = static_cast<std::ptrdiff_t>(i);
          lastAt = static_cast<std::ptrdiff_t>(i);
        }
      }
      return std::pair{firstAt, lastAt};
    };
    const auto files = positions({"copy ", "move ", "replace ", "remove "});
    const auto tiling = positions({"synchronize com.apple.WindowManager", "set Enable"});
    const auto closing = positions({std::string("runModal ") + kClosing});
    // Holds in both passes: even the failing install has touched files, so the missing tiling
    // entries below can't come from a run that stopped before the install.
    ASSERT_GE(files.second, 0);
    if (installFails) {
      EXPECT_EQ(tiling.first, -1);
      EXPECT_EQ(p->preferences().synchronizeCalls, 0);
      continue;
    }
    ASSERT_GE(tiling.first, 0);
    ASSERT_GE(closing.first, 0);
    EXPECT_LT(files.second, tiling.first) << "install, then tiling";
    EXPECT_LT(tiling.second, closing.first) << "tiling, then the closing notice";
    // One write for each key means a switch-off that held. A rollback would write every key a
    // second time and double the count.
    EXPECT_EQ(p->preferences().writes.size(), Tiling::keys.size());
  }
}

// Each row names only what differs from the defaults in Case. The loop then checks the same things
// for all rows: the end, the alert titles in order, the item at the destination, and how many
// openings and copies were logged.
TEST(Run, TableOfEnds) {
  const std::vector<std::string> handOff = {"setup", "--update", "77"};
  // What stands at the destination afterwards: the content of its item.
  const std::optional<std::string> kNothing;
  const std::optional<std::string> kOld = "old";
  const std::optional<std::string> kNew = "new";
  // By default a fresh run, answered "Continue", that ends refused.
  struct Case {
    const char* name;
    std::vector<std::string> args = {"setup"};
    std::function<void(FakePlatform&)> arrange = nullptr;
    std::string answer = "Continue";  // pressed where an alert has it
    Outcome outcome = kExited1;
    std::vector<std::string> alerts = {};
    std::optional<std::string> atDest = std::nullopt;
    // Attempts, not successes: the rows in which the opening fails still expect 1.
    int opens = 0;
    // Copies of the carried bundle: install() makes one on each call that
    // has a source, so more than one means it ran more than once.
    int copies = 0;
  };
  const auto installed = [](FakePlatform& p) { installApp(p); };
  // The second number is the time on the fake's clock until which the instance stays. The clock
  // starts at 1000, so 1e9 means that it never goes during a test.
  const auto running = [](FakePlatform& p) { p.runningApplications().instances = {{42, 1e9}}; };
  const auto item = [](FakeItem at) {
    // Copies the item into the returned function, which runs only in the loop below, when the
    // parameter no longer exists.
    return [at](FakePlatform& p) { p.fileSystem().items[kDest] = at; };
  };
  const Case cases[] = {
      {.name = "declined", .answer = "Cancel", .outcome = kExited0, .alerts = {kWelcome},
       .atDest = kNothing},
      {.name = "declined over an installed app", .arrange = installed, .answer = "Cancel",
       .outcome = kExited0, .alerts = {kWelcome}, .atDest = kOld},
      {.name = "running, fresh", .arrange = running, .alerts = {kWelcome, kRunning},
       .atDest = kNothing},
      {.name = "running, hand-off (another pid)", .args = handOff,
       .arrange = [&](FakePlatform& p) { installed(p); running(p); }, .alerts = {kRunning},
       .atDest = kOld},
      // The running instance is refused first, whatever stands at dest.
      {.name = "running, and another app at dest",
       .arrange = [&](FakePlatform& p) {
         running(p);
         item(FakeItem{true, "com.example.other", "other", {}})(p);
       },
       .alerts = {kWelcome, kRunning}, .atDest = "other"},
      {.name = "clash: plain file",
       .arrange = item(FakeItem{false, std::nullopt, "file", {}}), .alerts = {kWelcome, kClash},
       .atDest = "file"},
      {.name = "clash: folder without identifier",
       .arrange = item(FakeItem{true, std::nullopt, "folder", {}}), .alerts = {kWelcome, kClash},
       .atDest = "folder"},
      {.name = "clash: another app",
       .arrange = item(FakeItem{true, "com.example.other", "other", {}}),
       .alerts = {kWelcome, kClash}, .atDest = "other"},
      {.name = "install failed, fresh",
       .arrange = [](FakePlatform& p) { p.fileManager().failing.insert(FileOperation::kCopy); },
       .alerts = {kWelcome, kFailed}, .atDest = kNothing, .copies = 1},
      {.name = "install failed, hand-off: reopens the old app", .args = handOff,
       .arrange = [&](FakePlatform& p) {
         installed(p);
         // With an app at the destination the install ends in a replace. Failing that step comes
         // after the copy, hence copies = 1, while the old app is still there to be reopened.
         p.fileManager().failing.insert(FileOperation::kReplace);
       },
       .alerts = {kFailed}, .atDest = kOld, .opens = 1, .copies = 1},
      {.name = "install failed, hand-off, the reopening fails too", .args = handOff,
       .arrange = [&](FakePlatform& p) {
         installed(p);
         p.fileManager().failing.insert(FileOperation::kReplace);
         p.workspace().openFails = true;
       },
       .alerts = {kFailed}, .atDest = kOld, .opens = 1, .copies = 1},
      {.name = "setup without resources, hand-off", .args = handOff,
       .arrange = [&](FakePlatform& p) {
         installed(p);
         // Without a resources folder there is no source, so the install fails before copying
         // anything and copies stays 0. The old app is reopened all the same.
         p.bundles().resources.reset();
       },
       .alerts = {kFailed}, .atDest = kOld, .opens = 1},
      {.name = "completed, fresh", .outcome = kReturned0, .alerts = {kWelcome, kClosing},
       .atDest = kNew, .opens = 1, .copies = 1},
      {.name = "completed, over an installed app", .arrange = installed,
       .outcome = kReturned0, .alerts = {kWelcome, kClosing}, .atDest = kNew, .opens = 1,
       .copies = 1},
      {.name = "completed, hand-off", .args = handOff, .arrange = installed,
       .outcome = kReturned0, .atDest = kNew, .opens = 1, .copies = 1},
      {.name = "completed, hand-off after a wait", .args = handOff,
       .arrange = [&](FakePlatform& p) {
         installed(p);
         // The process being waited for leaves 0.35 s into the run. If it stayed, this row would
         // end in the running alert instead.
         p.runningApplications().instances = {{77, 1000.0 + 0.35}};
       },
       .outcome = kReturned0, .atDest = kNew, .opens = 1, .copies = 1},
      // A failed switch-off warns, and changes nothing else in the run.
      {.name = "completed, fresh, the tiling switch-off fails",
       .arrange = [](FakePlatform& p) {
         for (const char* key : Tiling::keys) {
           p.preferences().stored["com.apple.WindowManager"][key] = fakes::boolean(true);
         }
         // Fails the first synchronise of the domain, which the stage does before it reads or
         // writes any key.
         p.preferences().failingSynchronize = {1};
       },
       .outcome = kReturned0, .alerts = {kWelcome, kWarning, kClosing}, .atDest = kNew,
       .opens = 1, .copies = 1},
      // The opening's result is not looked at: the run still completed.
      {.name = "completed, fresh, the opening fails",
       .arrange = [](FakePlatform& p) { p.workspace().openFails = true; },
       .outcome = kReturned0, .alerts = {kWelcome, kClosing}, .atDest = kNew, .opens = 1,
       .copies = 1},
      {.name = "completed, hand-off, the opening fails", .args = handOff,
       .arrange = [&](FakePlatform& p) {
         installed(p);
         p.workspace().openFails = true;
       },
       .outcome = kReturned0, .atDest = kNew, .opens = 1, .copies = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = makePlatform(c.answer);
    if (c.arrange) c.arrange(*p);
    // A copy, taken after arrange, so that items the row itself put there count as present before
    // the run.
    const auto before = p->fileSystem().items;
    const Outcome outcome = runWith(*p, c.args);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(titles(*p), c.alerts);
    if (c.atDest) {
      // An assertion and not an expectation, because at() on the next line would throw for a
      // missing item.
      ASSERT_TRUE(p->fileSystem().has(kDest));
      EXPECT_EQ(p->fileSystem().items.at(kDest).content, *c.atDest);
    } else {
      EXPECT_FALSE(p->fileSystem().has(kDest));
    }
    EXPECT_EQ(p->logged("open").size(), static_cast<size_t>(c.opens));
    // The opening, when there is one, is the last thing the run does.
    if (c.opens > 0) {
      // A run that exits leaves one more entry after the opening. In a log of ten entries the
      // opening is therefore at index 9 when the run returned and at index 8 when it exited.
      EXPECT_EQ(p->log()[p->log().size() - (outcome.returned ? 1 : 2)],
                std::string("open ") + kDest);
    }
    // Refusals and declines change nothing at all.
    if (c.atDest != kNew) {
      EXPECT_EQ(p->fileSystem().items.size(), before.size());
    }
    EXPECT_EQ(p->logged("copy").size(), static_cast<size_t>(c.copies));
  }
}

// Covers two sources of the failure text: a file operation that fails, and a setup that has lost
// its resources and so has nothing to copy.
TEST(Run, InstallFailureShowsTheErrorsOwnDescription) {
  auto p = makePlatform();
  p->fileManager().failing.insert(FileOperation::kCopy);
  runWith(*p, {"setup"});
  // The welcome is alert 0 and the failure alert 1. Stopping here on another count keeps the
  // indexing below within bounds.
  ASSERT_EQ(p->alerts().shown.size(), 2u);
  EXPECT_EQ(p->alerts().shown[1].text, "“Morvel.app” couldn’t be copied.");
  EXPECT_EQ(p->alerts().shown[1].buttons, std::vector<std::string>{"OK"});

  auto damaged = makePlatform();
  damaged->bundles().resources.reset();
  runWith(*damaged, {"setup"});
  ASSERT_EQ(damaged->alerts().shown.size(), 2u);
  EXPECT_EQ(damaged->alerts().shown[1].text, "Setup is damaged: its copy of Morvel is missing.");
}

// Compares the wording in full, so a change to a text the user sees has to be made here as well.
TEST(Run, AlertTexts) {
  auto p = makePlatform();
  runWith(*p, {"setup"});
  ASSERT_EQ(p->alerts().shown.size(), 2u);
  EXPECT_EQ(p->alerts().shown[0].text,
            "Setup installs Morvel in Applications and turns off macOS edge, top and Option-drag "
            "tiling for this account on macOS 15 or later.");
  EXPECT_EQ(p->alerts().shown[0].buttons, (std::vector<std::string>{"Continue", "Cancel"}));
  EXPECT_EQ(p->alerts().shown[1].text,
            "Enable Morvel in Privacy & Security → Accessibility and Screen & System Audio "
            "Recording. When updating, remove and re-add the app if macOS resets access.");

  auto running = makePlatform();
  running->runningApplications().instances = {{42, 1e9}};
  runWith(*running, {"setup"});
  // A refusal is the last alert of its run, after the welcome, so back() picks it.
  EXPECT_EQ(running->alerts().shown.back().text,
            "Choose Quit Morvel from the menu bar, then open this installer again.");

  auto clash = makePlatform();
  clash->fileSystem().items[kDest] = FakeItem{false, std::nullopt, "file", {}};
  runWith(*clash, {"setup"});
  EXPECT_EQ(clash->alerts().shown.back().text, "Move that app out of Applications first.");
}

TEST(Run, DecliningLooksNothingUp) {
  auto p = makePlatform("Cancel");
  // An instance that is running would get the run refused with status 1 if it were looked up.
  // Status 0 and no look-ups show that the answer to the welcome comes first.
  p->runningApplications().instances = {{42, 1e9}};
  EXPECT_EQ(runWith(*p, {"setup"}).status, 0);
  EXPECT_EQ(p->runningApplications().lookups, 0);
  EXPECT_TRUE(p->logged("exists").empty());
}

// An update needs exactly "--update" and a valid process identifier after the program name, and a
// bundle with Morvel's identifier at the destination. The arguments are judged first: "12a" never
// leads to a look at the destination, while "77" does even when nothing is there.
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
    // Cancel ends a fresh run at its welcome. An update shows no welcome, so it goes on to the
    // wait and the install, which the checks below leave aside.
    auto p = makePlatform("Cancel");
    if (c.atDest) p->fileSystem().items[kDest] = *c.atDest;
    runWith(*p, c.args);
    const bool welcomed = !p->alerts().shown.empty() && p->alerts().shown[0].title == kWelcome;
    // The mode isn't visible from outside, so it is read from its effect: only a run that is not
    // updating opens with the welcome.
    EXPECT_EQ(!welcomed, c.updating);
    // Bundle look-ups before the first alert or the wait belong to mode detection.
    int opened = 0;
    for (const std::string& entry : p->log()) {
      if (entry.rfind("runModal", 0) == 0 || entry.rfind("running", 0) == 0) break;
      if (entry == std::string("bundle ") + kDest) ++opened;
    }
    // Exact, so looking the bundle up twice fails a row just as never looking does.
    EXPECT_EQ(opened, c.bundleOpened ? 1 : 0);
  }
}

// GoogleTest builds a new fixture object for each test, so the clock, the turns and the look-ups
// start afresh every time.
class AwaitExitTest : public ::testing::Test {
 protected:
  FakePlatform p;
  // Where the fake run loop's clock begins. The times in instances are on the same clock, so tests
  // write them as an offset from this.
  double start() const { return 1000.0; }
};

// The look-up comes before the first turn of the run loop, so a process that has already gone
// costs no delay.
TEST_F(AwaitExitTest, GoneAtTheFirstPassTurnsNothing) {
  awaitExit(p.runningApplications(), p.runLoop(), 77);
  EXPECT_EQ(p.runLoop().turns, 0);
  EXPECT_EQ(p.runningApplications().lookups, 1);
}

TEST_F(AwaitExitTest, AnotherInstanceIsNotAwaited) {
  // Neither a neighbouring number nor the same number with the other sign may match 77.
  p.runningApplications().instances = {{78, 1e9}, {-77, 1e9}};
  awaitExit(p.runningApplications(), p.runLoop(), 77);
  EXPECT_EQ(p.runLoop().turns, 0);
}

TEST_F(AwaitExitTest, EndsAtTheFirstPassAfterTheProcessHasGone) {
  // Instance 12 never leaves, and must not prolong the wait for 77.
  p.runningApplications().instances = {{12, 1e9}, {77, start() + 2.05}};
  awaitExit(p.runningApplications(), p.runLoop(), 77);
  EXPECT_EQ(p.runLoop().turns, 21);  // passes at +0.0 … +2.0 find it, +2.1 does not
  // One more than the turns, because the last look-up finds nothing and no turn follows it.
  EXPECT_EQ(p.runningApplications().lookups, 22);
}

TEST_F(AwaitExitTest, GivesUpAtTheDeadline) {
  p.runningApplications().instances = {{77, 1e9}};
  awaitExit(p.runningApplications(), p.runLoop(), 77);
  // The wait ends at the first pass that finds the deadline reached.
  EXPECT_GE(p.runLoop().time, start() + 15.0);
  // One turn of 0.1 s earlier the deadline had not been reached, so the wait neither stops short
  // of 15 s nor runs on past it. Bounds are used because sums of 0.1 are not exact in floating
  // point.
  EXPECT_LT(p.runLoop().time - 0.1, start() + 15.0);
  // Equal here, unlike when the process goes: after the last turn the deadline ends the wait
  // without another look-up.
  EXPECT_EQ(p.runningApplications().lookups, p.runLoop().turns);
}

TEST(Run, HandOffWaitsThenInstallsWithoutAlerts) {
  auto p = makePlatform();
  installApp(*p);
  p->runningApplications().instances = {{77, 1000.0 + 0.35}};
  const Outcome outcome = runWith(*p, {"setup", "--update", "77"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.returned);
  // The passes at +0.0, +0.1, +0.2 and +0.3 find the process and each turns the loop once. The
  // pass at +0.4 doesn't, as it left at +0.35.
  EXPECT_EQ(p->runLoop().turns, 4);
  EXPECT_TRUE(p->alerts().shown.empty());
  EXPECT_EQ(p->fileSystem().items.at(kDest).content, "new");

  auto stuck = makePlatform();
  installApp(*stuck);
  // The wait gives up, and the instance still there then gets the run refused with the running
  // alert, before any copy is made.
  stuck->runningApplications().instances = {{77, 1e9}};
  EXPECT_EQ(runWith(*stuck, {"setup", "--update", "77"}).status, 1);
  EXPECT_EQ(titles(*stuck), std::vector<std::string>{kRunning});
  EXPECT_EQ(stuck->fileSystem().items.at(kDest).content, "old");
  EXPECT_TRUE(stuck->logged("copy").empty());
}

// Waiting belongs to the hand-off alone. A fresh run has no process identifier to wait for and
// goes from the welcome to the install without turning the loop.
TEST(Run, FreshInstallNeverTurnsTheRunLoop) {
  auto p = makePlatform();
  runWith(*p, {"setup"});
  EXPECT_EQ(p->runLoop().turns, 0);
}

}  // namespace
}  // namespace morvel
