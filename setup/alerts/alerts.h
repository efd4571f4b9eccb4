// Alerts that float above other windows, join every Space and stay centred
// on the primary screen (the first screen of the platform's list, the one
// with the menu bar), whichever screen or Space is active.
//
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/alert.h"
#include "platform/geometry.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/screens.h"

namespace morvel {

class Platform;

// The platform services the alert operations use.
struct AlertEnvironment {
  AlertFactory& factory;
  Screens& screens;
  NotificationCenter& notificationCenter;
  MainQueue& mainQueue;

  static AlertEnvironment of(Platform& platform);
};

// Places `alert`: its window joins all Spaces and may stand beside
// full-screen windows (collection behaviour 257, set whole), floats (level
// 3), is laid out, and is centred on the primary screen. Shows nothing.
void positionOnPrimary(Alert& alert, AlertEnvironment& env);

// Gives `alert` an "OK" button if it has none, places it as
// positionOnPrimary() does, and runs it modally, centring it again each time
// its window becomes key and once more soon after it opens. Returns the
// modal response exactly as the platform gave it (1000 for the first
// button). The caller keeps `alert` alive; callbacks hold it weakly.
std::int64_t runOnPrimary(const std::shared_ptr<Alert>& alert, AlertEnvironment& env);

// Shows `title` and `text` with the single button "OK" and returns once the
// user has dismissed it.
void notice(AlertEnvironment& env, const std::string& title, const std::string& text);

// The origin that centres a window of `size` in `visibleFrame`, each
// coordinate rounded to the nearest whole point with halves away from zero.
// Not clamped: a window larger than the frame gets an origin outside it.
Point centeredOrigin(const Rect& visibleFrame, const Size& size);

}  // namespace morvel
