// The default notification centre of the simulated Mac, for the
// notification that a window became key, which the modal run of an alert
// posts.
#include <memory>
#include <utility>

#include "platform/linux/desktop/desktop.h"

namespace morvel::linux_platform {

namespace {

// KeyWindowObservers numbers its registrations from 1.
constexpr std::uint64_t kNoRegistration = 0;

class LinuxObserverToken final : public ObserverToken {
 public:
  explicit LinuxObserverToken(std::uint64_t registration) : id(registration) {}
  const std::uint64_t id;
};

class LinuxNotificationCenter final : public NotificationCenter {
 public:
  explicit LinuxNotificationCenter(std::shared_ptr<KeyWindowObservers> observers)
      : observers_(std::move(observers)) {}

  std::unique_ptr<ObserverToken> addWindowDidBecomeKeyObserver(
      Window& window, std::function<void()> block) override {
    // Another maker's window never becomes key here: a token of nothing.
    const std::uint64_t serial = windowSerial(window);
    if (serial == 0) return std::make_unique<LinuxObserverToken>(kNoRegistration);
    return std::make_unique<LinuxObserverToken>(observers_->add(serial, std::move(block)));
  }

  void removeObserver(std::unique_ptr<ObserverToken> token) override {
    // Another maker's token, or one of nothing, ends no registration.
    const auto* own = dynamic_cast<const LinuxObserverToken*>(token.get());
    if (own == nullptr || own->id == kNoRegistration) return;
    observers_->remove(own->id);
  }

 private:
  std::shared_ptr<KeyWindowObservers> observers_;
};

}  // namespace

std::unique_ptr<NotificationCenter> makeNotificationCenter(
    std::shared_ptr<KeyWindowObservers> observers) {
  return std::make_unique<LinuxNotificationCenter>(std::move(observers));
}

}  // namespace morvel::linux_platform
