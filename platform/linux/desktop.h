// What the alerts, the notification centre and the main queue of the
// simulated Mac share (private to platform/linux). On a Mac they meet in the
// main thread's run loop: a modal run makes its window key, which posts the
// notification to the observers of that window, and serves the main queue
// before it takes the answer. Here the notification centre and the main
// queue each keep their own state, and the alerts of one desktop hold both.
// makeDesktop() (linux_platform.h) puts them together.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/alert.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/screens.h"

namespace morvel::linux_platform {

class AnswerSource;
class Transcript;

// main_queue.cpp: the blocks dispatched to the main queue and not run yet.
class PendingBlocks {
 public:
  void push(std::function<void()> block) { blocks_.push_back(std::move(block)); }
  // Runs every pending block on the calling thread, in the order they were
  // dispatched, including the ones dispatched while it runs.
  void serve();

 private:
  std::deque<std::function<void()>> blocks_;
};

// notification_center.cpp: the observers of NSWindowDidBecomeKeyNotification,
// in the order of registration, each for the window of one serial
// (windowSerial()).
class KeyWindowObservers {
 public:
  // Registers `block` for the window `serial`; returns the registration's id.
  std::uint64_t add(std::uint64_t serial, std::function<void()> block);
  void remove(std::uint64_t id);
  // The notification from the window `serial`, delivered on the main
  // operation queue, which is the calling thread: the observers of that
  // window are called now, in the order of registration. One removed by an
  // earlier observer is not called.
  void postDidBecomeKey(std::uint64_t serial);

 private:
  struct Registration {
    std::uint64_t id;
    std::uint64_t serial;
    std::function<void()> block;
  };
  std::vector<Registration> registrations_;
  std::uint64_t nextId_ = 1;
};

// alert.cpp. Alerts made by one factory share `answers` and `transcript`
// (null: none) and number their windows 1, 2, … A modal run lays the alert
// out if it changed since its last layout, shows the window, posts that it
// became key to `observers`, serves `mainQueue`, takes the answer, hides the
// window, then records the alert in the transcript.
std::unique_ptr<AlertFactory> makeAlertFactory(std::shared_ptr<PendingBlocks> mainQueue,
                                               std::shared_ptr<KeyWindowObservers> observers,
                                               std::unique_ptr<AnswerSource> answers,
                                               std::unique_ptr<Transcript> transcript);
// The serial of the window of an alert of this platform; 0 for any other
// window, which never becomes key here.
std::uint64_t windowSerial(const Window& window);

// main_queue.cpp, notification_center.cpp and screens.cpp.
std::unique_ptr<MainQueue> makeMainQueue(std::shared_ptr<PendingBlocks> blocks);
std::unique_ptr<NotificationCenter> makeNotificationCenter(
    std::shared_ptr<KeyWindowObservers> observers);
std::unique_ptr<Screens> makeScreens();

}  // namespace morvel::linux_platform
