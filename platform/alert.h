// Modal alerts and their windows (NSAlert, NSWindow).
//
// These are the platform's primitives only: which button an alert gets, where
// its window goes and when it is re-centred are decided by the portable
// alert operations in setup/alerts, never here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/geometry.h"

namespace morvel {

// The window that shows an alert. It lives as long as its alert.
class Window {
 public:
  virtual ~Window() = default;

  // NSWindowCollectionBehavior flags.
  static constexpr std::uint64_t kCanJoinAllSpaces = 1u << 0;
  static constexpr std::uint64_t kFullScreenAuxiliary = 1u << 8;
  // NSFloatingWindowLevel on macOS.
  static constexpr std::int64_t kFloatingLevel = 3;

  // Sets the collection behaviour whole (earlier flags are replaced).
  virtual void setCollectionBehavior(std::uint64_t behavior) = 0;
  virtual void setLevel(std::int64_t level) = 0;
  // The window's rectangle, origin and size.
  virtual Rect frame() const = 0;
  // Moves the window's lower-left corner to `origin`; the size stays.
  virtual void setFrameOrigin(Point origin) = 0;
  virtual bool isVisible() const = 0;
};

class Alert {
 public:
  virtual ~Alert() = default;

  // NSAlertFirstButtonReturn; later buttons answer 1001, 1002, ...
  static constexpr std::int64_t kFirstButtonReturn = 1000;

  virtual void setMessageText(const std::string& text) = 0;
  virtual void setInformativeText(const std::string& text) = 0;
  // Appends a button; the first added is the default button.
  virtual void addButtonWithTitle(const std::string& title) = 0;
  // How many buttons were added.
  virtual std::size_t buttonCount() const = 0;
  virtual Window& window() = 0;
  // Lays the alert out now, so that its window has its final size.
  virtual void layout() = 0;
  // Shows the alert and runs it modally on the main thread until a button
  // ends it; returns that button's response. While it runs, the platform
  // delivers window notifications and serves the main queue.
  virtual std::int64_t runModal() = 0;
};

// Makes new alerts (-[NSAlert init]): no buttons, default style and icon.
// Alerts are shared so that callbacks can hold them weakly.
class AlertFactory {
 public:
  virtual ~AlertFactory() = default;
  virtual std::shared_ptr<Alert> makeAlert() = 0;
};

}  // namespace morvel
