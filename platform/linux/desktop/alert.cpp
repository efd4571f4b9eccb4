// Alerts and their windows on the simulated Mac (NSAlert, NSWindow): the
// window is a rectangle that the portable code moves, and the modal run
// does what AppKit's does before it waits for a click.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/desktop/answer_source.h"
#include "platform/linux/desktop/desktop.h"

namespace morvel::linux_platform {

namespace {

class LinuxWindow final : public Window {
 public:
  explicit LinuxWindow(std::uint64_t serial) : serial_(serial) {}

  void setCollectionBehavior(std::uint64_t behavior) override { behavior_ = behavior; }
  void setLevel(std::int64_t level) override { level_ = level; }
  Rect frame() const override { return frame_; }
  void setFrameOrigin(Point origin) override { frame_.origin = origin; }
  bool isVisible() const override { return visible_; }

  std::uint64_t serial() const { return serial_; }
  std::int64_t level() const { return level_; }
  std::uint64_t collectionBehavior() const { return behavior_; }
  void setSize(Size size) { frame_.size = size; }
  void setVisible(bool visible) { visible_ = visible; }

 private:
  std::uint64_t serial_;
  std::uint64_t behavior_ = 0;
  std::int64_t level_ = 0;
  Rect frame_{};  // origin (0, 0), no size until laid out
  bool visible_ = false;
};

// What the alerts of one factory share.
struct AlertContext {
  std::shared_ptr<PendingBlocks> mainQueue;
  std::shared_ptr<KeyWindowObservers> observers;
  std::unique_ptr<AnswerSource> answers;
  std::unique_ptr<Transcript> transcript;  // null: none
};

class LinuxAlert final : public Alert {
 public:
  LinuxAlert(std::shared_ptr<AlertContext> context, std::uint64_t windowSerial)
      : context_(std::move(context)), window_(windowSerial) {}

  void setMessageText(const std::string& text) override {
    title_ = text;
    laidOut_ = false;
  }
  void setInformativeText(const std::string& text) override {
    text_ = text;
    laidOut_ = false;
  }
  void addButtonWithTitle(const std::string& title) override {
    buttons_.push_back(title);
    laidOut_ = false;
  }
  std::size_t buttonCount() const override { return buttons_.size(); }
  Window& window() override { return window_; }

  void layout() override {
    window_.setSize(alertWindowSize(title_, text_, buttons_));
    laidOut_ = true;
  }

  std::int64_t runModal() override {
    // The level and behaviour as the setup left them, before the run begins.
    const test_hooks::LevelAndBehavior beforeRun{window_.level(), window_.collectionBehavior()};
    // As NSAlert does, an alert changed since its last layout (or never laid
    // out) is laid out before it shows; its origin stays where it is.
    if (!laidOut_) layout();
    window_.setVisible(true);
    context_->observers->postDidBecomeKey(window_.serial());
    context_->mainQueue->serve();
    const std::size_t index = context_->answers->answer(title_, text_, buttons_);
    const std::int64_t response = kFirstButtonReturn + static_cast<std::int64_t>(index);
    if (context_->transcript) {
      // The window as it is when the answer is taken; the modal run made it
      // key above, as it always does here, and changed neither its level nor
      // its behaviour, where AppKit's may raise the level.
      context_->transcript->record({.title = title_,
                                    .text = text_,
                                    .buttons = buttons_,
                                    .response = response,
                                    .frame = window_.frame(),
                                    .beforeRun = beforeRun,
                                    .duringRun = {window_.level(), window_.collectionBehavior()},
                                    .becameKey = true});
    }
    window_.setVisible(false);
    return response;
  }

 private:
  std::shared_ptr<AlertContext> context_;
  LinuxWindow window_;
  std::string title_;
  std::string text_;
  std::vector<std::string> buttons_;
  bool laidOut_ = false;
};

class LinuxAlertFactory final : public AlertFactory {
 public:
  explicit LinuxAlertFactory(std::shared_ptr<AlertContext> context)
      : context_(std::move(context)) {}
  std::shared_ptr<Alert> makeAlert() override {
    return std::make_shared<LinuxAlert>(context_, nextWindow_++);
  }

 private:
  std::shared_ptr<AlertContext> context_;
  std::uint64_t nextWindow_ = 1;
};

}  // namespace

std::unique_ptr<AlertFactory> makeAlertFactory(std::shared_ptr<PendingBlocks> mainQueue,
                                               std::shared_ptr<KeyWindowObservers> observers,
                                               std::unique_ptr<AnswerSource> answers,
                                               std::unique_ptr<Transcript> transcript) {
  auto context = std::make_shared<AlertContext>(AlertContext{
      std::move(mainQueue), std::move(observers), std::move(answers), std::move(transcript)});
  return std::make_unique<LinuxAlertFactory>(std::move(context));
}

std::uint64_t windowSerial(const Window& window) {
  const auto* own = dynamic_cast<const LinuxWindow*>(&window);
  return own != nullptr ? own->serial() : 0;
}

}  // namespace morvel::linux_platform
