// What the alerts rely on of the notification centre when what they hand it
// is not the platform's own: the alerts hand their tokens back on the way
// out of a modal run, so neither call may throw.
#include <gtest/gtest.h>

#include <memory>

#include "platform/alert.h"
#include "tests/contract/contract_support.h"

namespace morvel::contract {
namespace {

using NotificationCenterContract = ContractTest;

// A window and a token that no platform made.
class OtherWindow final : public Window {
 public:
  void setCollectionBehavior(std::uint64_t) override {}
  void setLevel(std::int64_t) override {}
  Rect frame() const override { return {}; }
  void setFrameOrigin(Point) override {}
  bool isVisible() const override { return false; }
};
class OtherToken final : public ObserverToken {};

TEST_F(NotificationCenterContract, AnotherMakersWindowAndTokenAreIgnored) {
  NotificationCenter& center = env_->notificationCenter();
  OtherWindow window;
  std::unique_ptr<ObserverToken> token;
  EXPECT_NO_THROW(token = center.addWindowDidBecomeKeyObserver(window, [] {}));
  EXPECT_NE(token, nullptr) << "a token of nothing, to hand back as any other";
  EXPECT_NO_THROW(center.removeObserver(std::move(token)));
  EXPECT_NO_THROW(center.removeObserver(std::make_unique<OtherToken>()));
  EXPECT_NO_THROW(center.removeObserver(nullptr));
}

}  // namespace
}  // namespace morvel::contract
