#include "setup/alerts/alerts.h"

#include <cmath>
#include <utility>

#include "platform/platform.h"

namespace morvel {

namespace {

constexpr std::uint64_t kAlertCollectionBehavior =
    Window::kCanJoinAllSpaces | Window::kFullScreenAuxiliary;  // 257
constexpr const char* kDefaultButtonTitle = "OK";

// Centres the alert's window in the primary screen's visible frame, or
// leaves it where it is when the platform reports no screen. Reachable only
// from positionOnPrimary(), runOnPrimary() and their callbacks.
void centerPanel(Alert& alert, Screens& screens) {
  const std::vector<Rect> frames = screens.visibleFrames();
  if (frames.empty()) return;
  Window& window = alert.window();
  window.setFrameOrigin(centeredOrigin(frames.front(), window.frame().size));
}

}  // namespace

AlertEnvironment AlertEnvironment::of(Platform& platform) {
  return {platform.alerts(), platform.screens(), platform.notificationCenter(),
          platform.mainQueue()};
}

Point centeredOrigin(const Rect& visibleFrame, const Size& size) {
  // std::round rounds halves away from zero, unlike nearbyint's default.
  return {std::round(midX(visibleFrame) - 0.5 * size.width),
          std::round(midY(visibleFrame) - 0.5 * size.height)};
}

void positionOnPrimary(Alert& alert, AlertEnvironment& env) {
  Window& window = alert.window();
  window.setCollectionBehavior(kAlertCollectionBehavior);
  window.setLevel(Window::kFloatingLevel);
  alert.layout();
  centerPanel(alert, env.screens);
}

std::int64_t runOnPrimary(const std::shared_ptr<Alert>& alert, AlertEnvironment& env) {
  if (alert->buttonCount() == 0) alert->addButtonWithTitle(kDefaultButtonTitle);
  positionOnPrimary(*alert, env);

  // Neither callback may keep the alert alive: each holds it weakly and
  // does nothing once it is gone. The services outlive every alert.
  const std::weak_ptr<Alert> weakAlert = alert;
  Screens& screens = env.screens;
  std::unique_ptr<ObserverToken> token = env.notificationCenter.addWindowDidBecomeKeyObserver(
      alert->window(), [weakAlert, &screens] {
        if (const std::shared_ptr<Alert> strong = weakAlert.lock()) centerPanel(*strong, screens);
      });
  // The window may become key before it has its place on the active Space;
  // one more centring once the modal run serves the main queue settles it.
  env.mainQueue.dispatchAsync([weakAlert, &screens] {
    const std::shared_ptr<Alert> strong = weakAlert.lock();
    if (strong && strong->window().isVisible()) centerPanel(*strong, screens);
  });

  const std::int64_t response = alert->runModal();
  env.notificationCenter.removeObserver(std::move(token));
  return response;
}

void notice(AlertEnvironment& env, const std::string& title, const std::string& text) {
  const std::shared_ptr<Alert> alert = env.factory.makeAlert();
  alert->setMessageText(title);
  alert->setInformativeText(text);
  runOnPrimary(alert, env);
}

}  // namespace morvel
