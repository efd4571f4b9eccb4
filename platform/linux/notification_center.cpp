// The default notification centre of the simulated Mac, for the
// notification that a window became key, which the modal run of an alert
// posts.
#include <algorithm>
#include <memory>
#include <utility>

#include "platform/linux/desktop.h"

namespace morvel::linux_platform {

namespace {

// Registrations are numbered from 1.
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

std::uint64_t KeyWindowObservers::add(std::uint64_t serial, std::function<void()> block) {
  const std::uint64_t id = nextId_++;
  registrations_.push_back(Registration{id, serial, std::move(block)});
  return id;
}

void KeyWindowObservers::remove(std::uint64_t id) {
  std::erase_if(registrations_, [id](const Registration& r) { return r.id == id; });
}

void KeyWindowObservers::postDidBecomeKey(std::uint64_t serial) {
  std::vector<std::uint64_t> ids;
  for (const Registration& r : registrations_) {
    if (r.serial == serial) ids.push_back(r.id);
  }
  for (const std::uint64_t id : ids) {
    auto it = std::find_if(registrations_.begin(), registrations_.end(),
                           [id](const Registration& r) { return r.id == id; });
    if (it == registrations_.end()) continue;
    const std::function<void()> block = it->block;  // may be removed while it runs
    block();
  }
}

std::unique_ptr<NotificationCenter> makeNotificationCenter(
    std::shared_ptr<KeyWindowObservers> observers) {
  return std::make_unique<LinuxNotificationCenter>(std::move(observers));
}

}  // namespace morvel::linux_platform
