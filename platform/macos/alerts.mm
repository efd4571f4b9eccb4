// Alerts and their windows, the screen list, the notification centre and the
// main dispatch queue. Only primitives: the portable alert operations decide
// buttons, levels, behaviours and where a window goes.
#if !__has_feature(objc_arc)
#error "This file must be compiled with ARC (-fobjc-arc)."
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/macos/bridging.h"
#include "platform/macos/macos_platform.h"
#include "platform/macos/scoped_cftyperef.h"
#if MORVEL_TEST_HOOKS
#include "platform/macos/alert_test_hook.h"
#endif

namespace morvel::macos_platform {
namespace {

static_assert(Alert::kFirstButtonReturn == NSAlertFirstButtonReturn);
static_assert(Window::kCanJoinAllSpaces == NSWindowCollectionBehaviorCanJoinAllSpaces);
static_assert(Window::kFullScreenAuxiliary == NSWindowCollectionBehaviorFullScreenAuxiliary);
// Window::kFloatingLevel is not checked against NSFloatingWindowLevel: AppKit
// may define that level through a Core Graphics call, no constant expression.

Rect toRect(NSRect rect) {
  return Rect{{rect.origin.x, rect.origin.y}, {rect.size.width, rect.size.height}};
}

// The setup's own texts, made before a pool is entered, so that a text that
// is not UTF-8 throws outside it; bridged inside it.
ScopedCFTypeRef<CFStringRef> checkedString(const std::string& utf8) {
  return ScopedCFTypeRef<CFStringRef>(createCFStringChecked(utf8));
}

NSString* bridged(const ScopedCFTypeRef<CFStringRef>& string) {
  return (__bridge NSString*)string.get();
}

// The window of one alert: asked of the NSAlert on every call, so that it is
// always the window AppKit shows. Each call runs in a pool of its own, which
// also drains what -window may autorelease. It holds the alert weakly: the
// MacAlert that owns both releases the alert, inside a pool.
class MacWindow final : public Window {
 public:
  explicit MacWindow(NSAlert* alert) : alert_(alert) {}

  // Call inside an autorelease pool.
  NSWindow* nsWindow() const { return [alert_ window]; }

  void setCollectionBehavior(std::uint64_t behavior) override {
    @autoreleasepool {
      [nsWindow() setCollectionBehavior:static_cast<NSWindowCollectionBehavior>(behavior)];
    }
  }

  void setLevel(std::int64_t level) override {
    @autoreleasepool {
      [nsWindow() setLevel:static_cast<NSInteger>(level)];
    }
  }

  Rect frame() const override {
    @autoreleasepool {
      return toRect([nsWindow() frame]);
    }
  }

  void setFrameOrigin(Point origin) override {
    @autoreleasepool {
      [nsWindow() setFrameOrigin:NSMakePoint(origin.x, origin.y)];
    }
  }

  bool isVisible() const override {
    @autoreleasepool {
      return [nsWindow() isVisible] != NO;
    }
  }

 private:
  __weak NSAlert* alert_;
};

// Holds its NSAlert strongly; the portable code holds the wrapper, callbacks
// hold it weakly. Its window wrapper lives and dies with it.
class MacAlert final : public Alert {
 public:
  // -[NSAlert init]: no buttons, the default style and icon. Made only by
  // MacAlertFactory::makeAlert, inside its pool.
#if MORVEL_TEST_HOOKS
  explicit MacAlert(std::shared_ptr<AlertTestHook> hook)
      : alert_([[NSAlert alloc] init]), window_(alert_), hook_(std::move(hook)) {
    if (hook_ != nullptr) hook_->alertMade((__bridge CFTypeRef)alert_);
  }
#else
  MacAlert() : alert_([[NSAlert alloc] init]), window_(alert_) {}
#endif

  // The last release of an NSAlert (its window, views and texts) may
  // autorelease: it happens here, inside a pool, not wherever the portable
  // code lets go of the wrapper.
  ~MacAlert() override {
    @autoreleasepool {
      alert_ = nil;
    }
  }

  void setMessageText(const std::string& text) override {
    const auto string = checkedString(text);
    @autoreleasepool {
      [alert_ setMessageText:bridged(string)];
    }
  }

  void setInformativeText(const std::string& text) override {
    const auto string = checkedString(text);
    @autoreleasepool {
      [alert_ setInformativeText:bridged(string)];
    }
  }

  void addButtonWithTitle(const std::string& title) override {
    const auto string = checkedString(title);
    @autoreleasepool {
      [alert_ addButtonWithTitle:bridged(string)];
    }
  }

  std::size_t buttonCount() const override {
    @autoreleasepool {
      NSArray* buttons = [alert_ buttons];
      return buttons.count;
    }
  }

  Window& window() override { return window_; }

  void layout() override {
    @autoreleasepool {
      [alert_ layout];
    }
  }

  std::int64_t runModal() override {
#if MORVEL_TEST_HOOKS
    if (hook_ != nullptr) return hook_->runModal((__bridge CFTypeRef)alert_);
#endif
    @autoreleasepool {
      return [alert_ runModal];
    }
  }

 private:
  NSAlert* alert_;
  MacWindow window_;
#if MORVEL_TEST_HOOKS
  std::shared_ptr<AlertTestHook> hook_;  // null: alerts run as in a release
#endif
};

class MacAlertFactory final : public AlertFactory {
 public:
#if MORVEL_TEST_HOOKS
  explicit MacAlertFactory(std::shared_ptr<AlertTestHook> hook) : hook_(std::move(hook)) {}

  std::shared_ptr<Alert> makeAlert() override {
    @autoreleasepool {
      return std::make_shared<MacAlert>(hook_);
    }
  }

 private:
  std::shared_ptr<AlertTestHook> hook_;
#else
  std::shared_ptr<Alert> makeAlert() override {
    @autoreleasepool {
      return std::make_shared<MacAlert>();
    }
  }
#endif
};

class MacScreens final : public Screens {
 public:
  std::vector<Rect> visibleFrames() override {
    std::vector<Rect> frames;
    @autoreleasepool {
      for (NSScreen* screen in [NSScreen screens]) frames.push_back(toRect([screen visibleFrame]));
    }
    return frames;
  }
};

// The observer object that -addObserverForName:object:queue:usingBlock:
// answered; the centre keeps the registration until it is handed back.
class MacObserverToken final : public ObserverToken {
 public:
  explicit MacObserverToken(id<NSObject> observer) : observer_(observer) {}
  // The observer's last release (and its block's, with what that holds)
  // happens inside a pool.
  ~MacObserverToken() override {
    @autoreleasepool {
      observer_ = nil;
    }
  }
  id<NSObject> observer() const { return observer_; }

 private:
  id<NSObject> observer_;
};

class MacNotificationCenter final : public NotificationCenter {
 public:
  std::unique_ptr<ObserverToken> addWindowDidBecomeKeyObserver(
      Window& window, std::function<void()> callback) override {
    // Another maker's window never becomes key here: a token of nothing.
    const auto* macWindow = dynamic_cast<const MacWindow*>(&window);
    if (macWindow == nullptr) return std::make_unique<MacObserverToken>(nil);
    @autoreleasepool {
      NSWindow* observed = macWindow->nsWindow();
      NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
      // The block holds its own copy of the callback.
      id<NSObject> observer = [center addObserverForName:NSWindowDidBecomeKeyNotification
                                                  object:observed
                                                   queue:[NSOperationQueue mainQueue]
                                              usingBlock:^(NSNotification*) {
                                                callback();
                                              }];
      return std::make_unique<MacObserverToken>(observer);
    }
  }

  void removeObserver(std::unique_ptr<ObserverToken> token) override {
    // Another maker's token, or one of nothing, ends no registration.
    const auto* own = dynamic_cast<const MacObserverToken*>(token.get());
    if (own == nullptr || own->observer() == nil) return;
    id<NSObject> observer = own->observer();
    @autoreleasepool {
      [[NSNotificationCenter defaultCenter] removeObserver:observer];
    }
  }
};

class MacMainQueue final : public MainQueue {
 public:
  void dispatchAsync(std::function<void()> work) override {
    // The block holds its own copy of `work`.
    dispatch_async(dispatch_get_main_queue(), ^{
      work();
    });
  }
};

}  // namespace

#if MORVEL_TEST_HOOKS
std::unique_ptr<AlertFactory> makeAlertFactory(std::shared_ptr<AlertTestHook> hook) {
  return std::make_unique<MacAlertFactory>(std::move(hook));
}
#else
std::unique_ptr<AlertFactory> makeAlertFactory() { return std::make_unique<MacAlertFactory>(); }
#endif

std::unique_ptr<Screens> makeScreens() { return std::make_unique<MacScreens>(); }

std::unique_ptr<NotificationCenter> makeNotificationCenter() {
  return std::make_unique<MacNotificationCenter>();
}

std::unique_ptr<MainQueue> makeMainQueue() { return std::make_unique<MacMainQueue>(); }

}  // namespace morvel::macos_platform
