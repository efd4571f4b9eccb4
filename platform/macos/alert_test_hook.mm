// The alert test hook (alert_test_hook.h): alerts shown for real, answered
// from a list by a press of their button, and recorded in a transcript.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif
#if !MORVEL_TEST_HOOKS
#error "The alert test hook is built only with MORVEL_TEST_HOOKS."
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/macos/alert_test_hook.h"
#include "platform/macos/bridging.h"
#include "platform/test_hooks/transcript_line.h"

namespace morvel::macos_platform {
namespace {

using test_hooks::LevelAndBehavior;
using test_hooks::TranscriptEntry;
using test_hooks::Transcript;

// How often the hook looks again whether the window is placed and key.
constexpr std::int64_t kPollNanoseconds = 20 * static_cast<std::int64_t>(NSEC_PER_MSEC);

std::string text(NSString* string) { return toStdString((__bridge CFStringRef)string); }

std::string joined(const std::vector<std::string>& items) {
  std::string all;
  for (std::size_t i = 0; i < items.size(); ++i) all += (i > 0 ? ", " : "") + items[i];
  return all;
}

// The flag that the hook gives the window of each new alert before the setup
// sets the behaviour it wants, a flag the setup never sets: a transcript that
// reads 257 then shows that the behaviour was set whole, where flags added to
// the window's own would read 321.
constexpr NSWindowCollectionBehavior kPresetBehavior = NSWindowCollectionBehaviorIgnoresCycle;

// What the blocks of one modal run share; only ever touched on the main
// thread.
struct RunState {
  bool becameKey = false;
  bool sawKey = false;  // key at an earlier look: its re-centre has had a turn
  bool answered = false;
  Rect frame;
  LevelAndBehavior duringRun;
};

LevelAndBehavior levelAndBehaviorOf(NSWindow* window) {
  return {static_cast<std::int64_t>(window.level),
          static_cast<std::uint64_t>(window.collectionBehavior)};
}

void readWindow(NSWindow* window, RunState& state) {
  const NSRect frame = window.frame;
  state.frame = Rect{{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}};
  state.duringRun = levelAndBehaviorOf(window);
}

// Presses the button at `index` of `alert` once its window is visible and
// has been key for one turn of the main queue (so that the re-centres its
// observers queued have run), or once `deadline` has passed, key or not;
// until then it looks again every kPollNanoseconds.
void pressWhenPlaced(__weak NSAlert* weakAlert, std::size_t index,
                     std::shared_ptr<RunState> state,
                     std::chrono::steady_clock::time_point deadline) {
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kPollNanoseconds), dispatch_get_main_queue(), ^{
    @autoreleasepool {
      NSAlert* alert = weakAlert;
      if (alert == nil || state->answered) return;
      NSWindow* window = alert.window;
      const bool key = state->becameKey || [window isKeyWindow];
      const bool expired = std::chrono::steady_clock::now() >= deadline;
      if (!expired && !(window.isVisible && key && state->sawKey)) {
        state->sawKey = key;
        pressWhenPlaced(weakAlert, index, state, deadline);
        return;
      }
      state->becameKey = key;
      state->answered = true;
      readWindow(window, *state);
      NSApplication* application = [NSApplication sharedApplication];
      NSArray<NSButton*>* buttons = alert.buttons;
      if (index < buttons.count) {
        [buttons[index] performClick:nil];
      } else {
        // An alert without buttons shows AppKit's own OK, the first button.
        [application stopModalWithCode:NSAlertFirstButtonReturn];
      }
      // A modal run ends only once it has taken an event after the stop,
      // and a press from the main queue is none: hand it one.
      NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                         location:NSZeroPoint
                                    modifierFlags:0
                                        timestamp:0
                                     windowNumber:0
                                          context:nil
                                          subtype:0
                                            data1:0
                                            data2:0];
      [application postEvent:wake atStart:NO];
    }
  });
}

class MacAlertTestHook final : public AlertTestHook {
 public:
  explicit MacAlertTestHook(AlertTestHookOptions options) : options_(std::move(options)) {
    if (options_.transcriptPath) transcript_.emplace(*options_.transcriptPath);
  }

  void alertMade(CFTypeRef reference) override {
    @autoreleasepool {
      NSWindow* window = ((__bridge NSAlert*)reference).window;
      window.collectionBehavior = window.collectionBehavior | kPresetBehavior;
    }
  }

  std::int64_t runModal(CFTypeRef reference) override {
    NSAlert* alert = (__bridge NSAlert*)reference;
    TranscriptEntry entry;
    @autoreleasepool {
      entry.title = text(alert.messageText);
      entry.text = text(alert.informativeText);
      for (NSButton* button in alert.buttons) entry.buttons.push_back(text(button.title));
    }
    const std::optional<std::size_t> press = buttonToPress(entry);

    auto state = std::make_shared<RunState>();
    @autoreleasepool {
      // Delivered at once, on the posting (main) thread: the observers that
      // deliver on the main queue are served after it.
      id<NSObject> observer =
          [[NSNotificationCenter defaultCenter] addObserverForName:NSWindowDidBecomeKeyNotification
                                                            object:alert.window
                                                             queue:nil
                                                        usingBlock:^(NSNotification*) {
                                                          state->becameKey = true;
                                                        }];
      if (press) {
        // Queued after whatever the caller queued before the run (its
        // deferred re-centre), so it first looks once the window is placed.
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(kKeyWaitSeconds));
        pressWhenPlaced(alert, *press, state, deadline);
      }
      // What the setup left, before the modal run may change the level.
      entry.beforeRun = levelAndBehaviorOf(alert.window);
      entry.response = static_cast<std::int64_t>([alert runModal]);
      [[NSNotificationCenter defaultCenter] removeObserver:observer];
      // Answered by a person: the window as the run left it.
      if (!state->answered) readWindow(alert.window, *state);
    }
    entry.frame = state->frame;
    entry.duringRun = state->duringRun;
    entry.becameKey = state->becameKey;
    if (transcript_) transcript_->record(entry);
    return entry.response;
  }

 private:
  // The index of the button that the next answer names; none when a person
  // answers. Ends the process on an answer that names no button.
  std::optional<std::size_t> buttonToPress(const TranscriptEntry& entry) {
    if (!options_.answers) return std::nullopt;
    const std::vector<std::string>& answers = *options_.answers;
    if (next_ >= answers.size()) return 0;
    const std::string& wanted = answers[next_++];
    for (std::size_t i = 0; i < entry.buttons.size(); ++i) {
      if (entry.buttons[i] == wanted) return i;
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Morvel Setup: the answer “%s” names no button of the alert “%s” (buttons: %s)\n",
                 wanted.c_str(), entry.title.c_str(), joined(entry.buttons).c_str());
    std::exit(2);
  }

  AlertTestHookOptions options_;
  std::optional<Transcript> transcript_;
  std::size_t next_ = 0;
};

}  // namespace

std::shared_ptr<AlertTestHook> makeAlertTestHook(AlertTestHookOptions options) {
  if (!options.answers && !options.transcriptPath) return nullptr;
  return std::make_shared<MacAlertTestHook>(std::move(options));
}

}  // namespace morvel::macos_platform
