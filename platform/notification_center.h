// The default notification centre, for the one notification the alerts need
// (NSWindowDidBecomeKeyNotification). Abstract so that tests can post it.
#pragma once

#include <functional>
#include <memory>

namespace morvel {

class Window;

// The registration of an observer. The centre keeps the registration until
// the token is handed back to removeObserver().
//
// Tokens are handed back on the way out of a modal run, where a throw would
// hide the answer, so neither call throws for what another maker made: a
// window that is not the platform's own never becomes key through this
// centre, and its observer is registered as nothing (the token answered
// stands for no registration); a token that this centre did not answer, or
// none, is ignored.
class ObserverToken {
 public:
  virtual ~ObserverToken() = default;
};

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // Registers `block` for NSWindowDidBecomeKeyNotification posted by
  // `window`, delivered on the main operation queue, each time the window
  // becomes key. The notification's contents are not passed on.
  virtual std::unique_ptr<ObserverToken> addWindowDidBecomeKeyObserver(
      Window& window, std::function<void()> block) = 0;
  // Ends the registration that `token` stands for and releases the token.
  virtual void removeObserver(std::unique_ptr<ObserverToken> token) = 0;
};

}  // namespace morvel
