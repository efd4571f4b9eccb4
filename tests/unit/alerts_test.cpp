#include "setup/alerts/alerts.h"

#include <gtest/gtest.h>

#include "tests/unit/fakes.h"

namespace morvel {
namespace {

using fakes::FakeAlert;
using fakes::FakePlatform;

class AlertsTest : public ::testing::Test {
 protected:
  FakePlatform platform;
  AlertEnvironment env = AlertEnvironment::of(platform);
};

TEST_F(AlertsTest, AddsOKOnlyToAnAlertWithoutButtons) {
  auto bare = platform.alerts().makeFakeAlert();
  EXPECT_EQ(runOnPrimary(bare, env), 1000);
  EXPECT_EQ(bare->buttons, std::vector<std::string>{"OK"});

  auto two = platform.alerts().makeFakeAlert();
  two->addButtonWithTitle("Continue");
  two->addButtonWithTitle("Cancel");
  EXPECT_EQ(runOnPrimary(two, env), 1000);
  EXPECT_EQ(two->buttons, (std::vector<std::string>{"Continue", "Cancel"}));

  platform.alerts().answerer = [](FakeAlert&) { return std::string("Cancel"); };
  auto again = platform.alerts().makeFakeAlert();
  again->addButtonWithTitle("Continue");
  again->addButtonWithTitle("Cancel");
  EXPECT_EQ(runOnPrimary(again, env), 1001);

  // A second run of the same alert adds no second "OK".
  EXPECT_EQ(runOnPrimary(bare, env), 1000);
  EXPECT_EQ(bare->buttons.size(), 1u);
}

TEST_F(AlertsTest, PlacesBeforeRunningInOrder) {
  auto alert = platform.alerts().makeFakeAlert();
  runOnPrimary(alert, env);
  const std::vector<std::string> expected = {
      "button OK", "collectionBehavior 257", "level 3", "layout", "origin 510,381",
      "runModal ",
      "origin 510,381",  // became key
      "origin 510,381",  // the deferred re-centre
  };
  EXPECT_EQ(platform.log(), expected);
  EXPECT_EQ(alert->window().behavior, 257u);
  EXPECT_EQ(alert->window().level, 3);
}

TEST_F(AlertsTest, PositionOnPrimaryDoesNotRun) {
  auto alert = platform.alerts().makeFakeAlert();
  positionOnPrimary(*alert, env);
  EXPECT_EQ(platform.log(), (std::vector<std::string>{"collectionBehavior 257", "level 3", "layout",
                                                    "origin 510,381"}));
  EXPECT_TRUE(alert->buttons.empty());
}

TEST(CenteredOrigin, HalvesAwayFromZeroAndNoClamping) {
  struct Case {
    Rect frame;
    Size window;
    Point expected;
  };
  const Case cases[] = {
      {{{0, 70}, {1440, 805}}, {421, 184}, {510, 381}},        // 509.5 → 510
      {{{0, 0}, {800, 600}}, {1001, 1201}, {-101, -301}},      // -100.5 → -101
      {{{0, 0}, {5, 5}}, {0, 0}, {3, 3}},                      // 2.5 → 3, not 2
      {{{-1920, 0}, {1920, 1080}}, {400, 200}, {-1160, 440}},  // a frame left of the origin
  };
  for (const Case& c : cases) {
    const Point p = centeredOrigin(c.frame, c.window);
    EXPECT_EQ(p, c.expected) << p.x << "," << p.y;
  }
}

TEST_F(AlertsTest, NoScreensLeavesTheWindowAndStillRuns) {
  platform.screens().frames.clear();
  auto alert = platform.alerts().makeFakeAlert();
  const Rect before = alert->window().rect;
  EXPECT_EQ(runOnPrimary(alert, env), 1000);
  EXPECT_EQ(alert->window().rect, before);
  EXPECT_TRUE(platform.logged("origin").empty());
}

TEST_F(AlertsTest, UsesTheFirstScreenWhateverElse) {
  platform.screens().frames = {Rect{{0, 0}, {800, 600}}, Rect{{800, 0}, {2560, 1440}}};
  auto alert = platform.alerts().makeFakeAlert();
  alert->window().rect = {{1500, 700}, {200, 100}};  // on the second screen
  runOnPrimary(alert, env);
  EXPECT_EQ(alert->window().rect.origin, (Point{300, 250}));
}

TEST_F(AlertsTest, RecentresWhenKeyWhileModalAndNeverAfter) {
  auto alert = platform.alerts().makeFakeAlert();
  alert->duringModal = [this](FakeAlert& a) {
    a.window().rect.origin = {5, 5};  // dragged away
    platform.notificationCenter().postDidBecomeKey(a.window());
    EXPECT_EQ(a.window().rect.origin, (Point{510, 381}));
  };
  runOnPrimary(alert, env);
  EXPECT_TRUE(platform.notificationCenter().observers.empty());
  EXPECT_EQ(platform.notificationCenter().removed, 1);

  alert->window().rect.origin = {5, 5};
  platform.notificationCenter().postDidBecomeKey(alert->window());
  EXPECT_EQ(alert->window().rect.origin, (Point{5, 5}));
}

TEST_F(AlertsTest, ObserverWatchesOnlyItsOwnWindow) {
  auto other = platform.alerts().makeFakeAlert();
  other->window().rect.origin = {5, 5};
  auto alert = platform.alerts().makeFakeAlert();
  bool checked = false;
  alert->duringModal = [&](FakeAlert& a) {
    checked = true;
    // Dragged away while it runs: another window becoming key must not
    // bring it back, nor move that window.
    a.window().rect.origin = {5, 5};
    platform.notificationCenter().postDidBecomeKey(other->window());
    EXPECT_EQ(a.window().rect.origin, (Point{5, 5}));
    EXPECT_EQ(other->window().rect.origin, (Point{5, 5}));
    // Its own window becoming key does.
    platform.notificationCenter().postDidBecomeKey(a.window());
    EXPECT_EQ(a.window().rect.origin, (Point{510, 381}));
  };
  runOnPrimary(alert, env);
  EXPECT_TRUE(checked);
}

TEST_F(AlertsTest, DeferredRecentreDoesNothingOnceHiddenOrFreed) {
  // A modal run that does not serve the main queue leaves the deferred block
  // pending until after the run, when the window is hidden.
  auto alert = platform.alerts().makeFakeAlert();
  alert->servesMainQueue = false;
  runOnPrimary(alert, env);
  ASSERT_EQ(platform.mainQueue().pending.size(), 1u);
  alert->window().rect.origin = {5, 5};
  platform.mainQueue().serve();
  EXPECT_EQ(alert->window().rect.origin, (Point{5, 5}));

  // Freed before it runs: the block holds it weakly and does nothing.
  std::weak_ptr<FakeAlert> weak;
  {
    auto gone = platform.alerts().makeFakeAlert();
    gone->servesMainQueue = false;
    weak = gone;
    runOnPrimary(gone, env);
  }
  EXPECT_TRUE(weak.expired());
  ASSERT_EQ(platform.mainQueue().pending.size(), 1u);
  const auto origins = platform.logged("origin").size();
  platform.mainQueue().serve();
  EXPECT_EQ(platform.logged("origin").size(), origins);
}

TEST_F(AlertsTest, CallbacksDoNotKeepTheAlertAlive) {
  std::weak_ptr<FakeAlert> weak;
  {
    auto fake = platform.alerts().makeFakeAlert();
    weak = fake;
    fake->duringModal = [&](FakeAlert&) {
      EXPECT_EQ(weak.use_count(), 1);  // only the caller owns it
    };
    const std::shared_ptr<Alert> alert = std::move(fake);
    runOnPrimary(alert, env);
  }
  EXPECT_TRUE(weak.expired());
}

TEST_F(AlertsTest, NoticeShowsTitleTextAndOK) {
  notice(env, "", "");
  notice(env, "Title", "Text");
  ASSERT_EQ(platform.alerts().shown.size(), 2u);
  EXPECT_EQ(platform.alerts().shown[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(platform.alerts().shown[1].title, "Title");
  EXPECT_EQ(platform.alerts().shown[1].text, "Text");
  EXPECT_TRUE(platform.alerts().last.expired());  // released by notice
}

}  // namespace
}  // namespace morvel
