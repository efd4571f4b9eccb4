// The desktop of the simulated Mac: the alerts, the screens, the
// notification centre and the main queue (private to platform/linux and its
// tests). On a Mac they meet in the main thread's run loop: a modal run makes
// its window key, which posts the notification to the observers of that
// window, and serves the main queue before it takes the answer. Here the
// notification centre and the main queue each keep their own state (the two
// classes below), and the alerts of one desktop hold both; makeDesktop()
// (desktop.cpp) puts them together. Each service is in the file of its
// interface: alert.cpp, screens.cpp, notification_center.cpp, main_queue.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/alert.h"
#include "platform/linux/desktop/answer_source.h"
#include "platform/geometry.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/screens.h"
#include "platform/test_hooks/transcript_line.h"

namespace morvel::linux_platform {

// The transcript of the alerts shown (MORVEL_SETUP_TRANSCRIPT), written as a
// Mac's test hook writes it.
using test_hooks::Transcript;

// Answers from `answers`, button titles taken in order, one for each alert;
// an alert with no answer left gets its first button. An answer that names
// no button of its alert ends the process with status 2, after standard
// output is flushed and a message naming the answer, the alert and its
// buttons is written on standard error: a list written for another run of
// the setup must not go on answering at random.
std::unique_ptr<AnswerSource> makeAnswerList(std::vector<std::string> answers);

// Each alert is shown on the file descriptor `output` (title, text,
// numbered buttons) and answered by a line read from `input`: a button's
// number or its exact title (surrounding white space ignored); an empty
// line picks the first (default) button. Anything else is refused with a
// message and asked again; end of input picks the last button, as Escape
// does on a Mac (Cancel where there is one). Neither descriptor is owned.
std::unique_ptr<AnswerSource> makeTerminalAnswers(int input, int output);


// The alert factory, the screens, the notification centre and the main queue
// work together (runModal() makes its window key and serves the main queue),
// so they are made together and share their state.
struct Desktop {
  std::unique_ptr<AlertFactory> alerts;
  std::unique_ptr<Screens> screens;
  std::unique_ptr<NotificationCenter> notificationCenter;
  std::unique_ptr<MainQueue> mainQueue;
  // Runs every block pending in mainQueue, including the ones queued while
  // it runs, on the calling thread.
  std::function<void()> serveMainQueue;
};
// Alerts are answered by `answers`, and recorded in `transcript` when there
// is one.
Desktop makeDesktop(std::unique_ptr<AnswerSource> answers,
                    std::unique_ptr<Transcript> transcript = nullptr);

// The blocks dispatched to the main queue and not run yet.
class PendingBlocks {
 public:
  void push(std::function<void()> block) { blocks_.push_back(std::move(block)); }
  // Runs every pending block on the calling thread, in the order they were
  // dispatched, including the ones dispatched while it runs.
  void serve() {
    while (!blocks_.empty()) {
      std::function<void()> block = std::move(blocks_.front());
      blocks_.pop_front();
      block();
    }
  }

 private:
  std::deque<std::function<void()>> blocks_;
};

// The observers of NSWindowDidBecomeKeyNotification, in the order of
// registration, each for the window of one serial (windowSerial()).
class KeyWindowObservers {
 public:
  // Registers `block` for the window `serial`; returns the registration's
  // id, never 0.
  std::uint64_t add(std::uint64_t serial, std::function<void()> block) {
    const std::uint64_t id = nextId_++;
    registrations_.push_back(Registration{id, serial, std::move(block)});
    return id;
  }
  void remove(std::uint64_t id) {
    std::erase_if(registrations_, [id](const Registration& r) { return r.id == id; });
  }
  // The notification from the window `serial`, delivered on the main
  // operation queue, which is the calling thread: the observers of that
  // window are called now, in the order of registration. One removed by an
  // earlier observer is not called.
  void postDidBecomeKey(std::uint64_t serial) {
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

// alert_window_size.cpp: the size that layout() gives an alert's window,
// derived from its texts:
//   L = the longest line, in code points, of the title, the text and the
//       button titles (lines split at '\n');
//   width  = clamp(40 + 7 × L, 420, 640);
//   C      = (width − 40) / 7 columns (integer division);
//   lines(s) = 0 for an empty s, else the sum over its lines of
//              max(1, ⌈length / C⌉);
//   height = 100 + 20 × lines(title) + 16 × lines(text) + 32 × buttons.
// A window that was never laid out has size 0 × 0; every window starts at
// the origin (0, 0), off centre, so that centring shows.
Size alertWindowSize(const std::string& title, const std::string& text,
                     const std::vector<std::string>& buttons);

// screens.cpp: the primary screen of the simulated Mac, 1440 × 900 points,
// visible frame (0, 70, 1440, 805).
inline constexpr Rect kPrimaryVisibleFrame{{0, 70}, {1440, 805}};
std::unique_ptr<Screens> makeScreens();

// main_queue.cpp and notification_center.cpp.
std::unique_ptr<MainQueue> makeMainQueue(std::shared_ptr<PendingBlocks> blocks);
std::unique_ptr<NotificationCenter> makeNotificationCenter(
    std::shared_ptr<KeyWindowObservers> observers);

}  // namespace morvel::linux_platform
