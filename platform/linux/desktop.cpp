// Alerts, their windows, the screen list, the notification centre and the
// main queue of the simulated Mac. They share one state: a modal run makes
// its window key (notifying the observers of that window) and serves the
// main queue before it asks for the answer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace morvel::linux_platform {

namespace {

// Text and file-descriptor helpers serve a shared state object, which the alerts, the notification
// centre and the queue hold by shared pointer, so it outlives whichever of them goes first. Blocks
// wait in that state until a modal run, or a direct call to serve the queue, runs them on the
// calling thread; nothing is locked, so all of this belongs on one thread. An answer comes from a
// prepared list or a terminal dialogue as a button index, which the alert turns into a response
// code and records. Window sizes come from character counts alone, with no font measured.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    // Empty pieces are kept: "a\n\nb" gives three lines, a final newline adds an empty one, and
    // empty text gives one empty line. The size calculation relies on this to give blank lines
    // their height.
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Code points of UTF-8 text (bytes that don't continue a sequence).
std::size_t codePoints(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them. The two
  // bytes C3 A9 of "é" thus count as one. The cast avoids depending on whether char is signed.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Goes on after a short write with the bytes still unsent, and retries a call that a signal
// interrupted. On another error the rest of the text is dropped without a report to the caller.
void writeAllTo(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// One line from `fd`, read a byte at a time so that nothing past the line
// is taken from the input; none at end of input with nothing read.
std::optional<std::string> readLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A read error is treated like end of input. A last line without a newline is still returned,
    // and the next call then reports the end.
    if (n <= 0) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Strips both ends only; spaces inside a button title stay. Text of nothing but blanks becomes
// empty, which the terminal dialogue takes as Return.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

// The window is kept as a serial rather than a pointer, so a registration may outlast its window
// without dangling. The id ties the registration to the token handed out for it.
struct Registration {
  std::uint64_t id;
  std::uint64_t window;  // the serial of the window observed
  std::function<void()> block;
};

// What the services of one desktop share.
struct DesktopState {
  explicit DesktopState(AlertSettings s) : settings(std::move(s)) {}

  AlertSettings settings;
  // Shared by the alerts of one desktop, so that the list of answers is used up in the order in
  // which they run, not anew for each alert.
  std::size_t nextAnswer = 0;
  bool transcriptWarned = false;
  std::deque<std::function<void()>> mainQueue;
  std::vector<Registration> observers;  // in the order of registration
  std::uint64_t nextObserver = 1;
  // Serials start at 1, which leaves 0 free for registrations that match no window here.
  std::uint64_t nextWindow = 1;

  // NSWindowDidBecomeKeyNotification from the window `serial`, delivered on
  // the main operation queue, which is this thread: the observers of that
  // window are called now, in the order of registration. One removed by an
  // earlier observer is not called.
  void postDidBecomeKey(std::uint64_t serial) {
    // Ids are collected first because a block may add or remove observers, which would invalidate
    // iterators into the vector. An observer added during delivery isn't in this list and waits
    // for the next notification.
    std::vector<std::uint64_t> ids;
    for (const Registration& r : observers) {
      if (r.window == serial) ids.push_back(r.id);
    }
    for (const std::uint64_t id : ids) {
      // The lookup is repeated before each call because an earlier block may have moved or erased
      // the entry.
      auto it = std::find_if(observers.begin(), observers.end(),
                             [id](const Registration& r) { return r.id == id; });
      if (it == observers.end()) continue;
      const std::function<void()> block = it->block;  // may be removed while it runs
      block();
    }
  }

  void serveMainQueue() {
    while (!mainQueue.empty()) {
      // The block leaves the queue before it runs, so a block that runs another alert, and so
      // serves the queue again, isn't started twice. Blocks that it queues are served by this same
      // loop, before it returns.
      std::function<void()> block = std::move(mainQueue.front());
      mainQueue.pop_front();
      block();
    }
  }

  // The index of the button that answers the alert.
  std::size_t answer(const std::string& title, const std::string& text,
                     const std::vector<std::string>& buttons) {
    if (settings.source == AlertSettings::Source::kTerminal)
      return askTerminal(title, text, buttons);
    // Once the list is used up, or if it was empty, the first button answers. Nothing is consumed
    // in that case.
    if (nextAnswer >= settings.answers.size()) return 0;
    const std::string& wanted = settings.answers[nextAnswer++];
    // The match is exact, including case and spaces; when two buttons share a title, the first one
    // is taken.
    const auto it = std::find(buttons.begin(), buttons.end(), wanted);
    if (it == buttons.end()) {
      // Flushing first keeps earlier standard output ahead of the message when both streams go to
      // the same place.
      std::fflush(stdout);
      std::fprintf(stderr,
                   "Morvel Setup: the answer “%s” names no button of the alert "
                   "“%s” (buttons: %s)\n",
                   wanted.c_str(), title.c_str(), joined(buttons, ", ").c_str());
      flushAndExit(2);
    }
    return static_cast<std::size_t>(it - buttons.begin());
  }

  std::size_t askTerminal(const std::string& title, const std::string& text,
                          const std::vector<std::string>& buttons) {
    const int out = settings.terminalOutput;
    std::string shown = "\n" + title + "\n";
    if (!text.empty()) shown += text + "\n";
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      shown += "  " + std::to_string(i + 1) + ". " + buttons[i] + "\n";
    }
    // The dialogue is written straight to the descriptor, past the stdio buffer, so buffered
    // output has to go out first to keep its place.
    std::fflush(stdout);
    writeAllTo(out, shown);
    // This must come before the prompt and the loop: both use buttons[0] or buttons.size() - 1,
    // which need at least one button.
    if (buttons.empty()) return 0;
    // Return alone presses the default button, the first, as on a Mac.
    const std::string prompt =
        buttons.size() == 1
            ? "Press Return for " + buttons[0] + ": "
            : "Choose a button (1-" + std::to_string(buttons.size()) +
                  " or its title; Return for " + buttons[0] + "): ";
    for (;;) {
      writeAllTo(out, prompt);
      const std::optional<std::string> line = readLine(settings.terminalInput);
      if (!line) {
        // End of input (Ctrl-D) is Escape on a Mac: it presses the last
        // button, Cancel where there is one, the only one where there isn't.
        writeAllTo(out, "\n");
        return buttons.size() - 1;
      }
      const std::string typed = trimmed(*line);
      if (typed.empty()) return 0;
      // Nine digits at most keep std::stoul from overflowing. A number is tried before a title, so
      // with three buttons "2" gives index 1; "7" is out of range and falls through to the title
      // search, where a button called "7" would still match.
      if (typed.find_first_not_of("0123456789") == std::string::npos &&
          typed.size() <= 9) {
        const std::size_t number = std::stoul(typed);
        if (number >= 1 && number <= buttons.size()) return number - 1;
      }
      const auto it = std::find(buttons.begin(), buttons.end(), typed);
      if (it != buttons.end()) return static_cast<std::size_t>(it - buttons.begin());
      writeAllTo(out, "There is no button “" + typed + "”.\n");
    }
  }

  // Appends one JSON object per alert. The dump has no indentation and JSON escapes newlines
  // inside strings, so an entry stays on one line even when its text has several. An empty path
  // turns the transcript off.
  void record(const std::string& title, const std::string& text,
              const std::vector<std::string>& buttons, std::int64_t response, const Rect& frame) {
    if (settings.transcriptPath.empty()) return;
    nlohmann::ordered_json entry;
    entry["title"] = title;
    entry["text"] = text;
    entry["buttons"] = buttons;
    entry["response"] = response;
    entry["frame"] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    // Invalid UTF-8 is replaced rather than thrown on.
    const std::string line =
        entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    const int fd = ::open(settings.transcriptPath.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    bool ok = fd >= 0;
    if (ok) {
      // One write of the whole line, so that lines never interleave.
      ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
      // The close stands first in the condition so that the descriptor is released even after a
      // failed write; an error from either one counts as failure.
      ok = ::close(fd) == 0 && ok;
    }
    // A failed transcript doesn't stop the alert; it is reported once per desktop, not again for
    // later alerts.
    if (!ok && !transcriptWarned) {
      transcriptWarned = true;
      std::fprintf(stderr, "Morvel Setup: can't write the transcript %s\n",
                   settings.transcriptPath.c_str());
    }
  }
};

// Keeps window properties in memory and draws nothing. The interface lets callers move the window,
// while size and visibility are set through the extra methods below, which the alert calls on its
// own window.
class LinuxWindow final : public Window {
 public:
  explicit LinuxWindow(std::uint64_t serial) : serial_(serial) {}

  void setCollectionBehavior(std::uint64_t behavior) override { behavior_ = behavior; }
  void setLevel(std::int64_t level) override { level_ = level; }
  Rect frame() const override { return frame_; }
  void setFrameOrigin(Point origin) override { frame_.origin = origin; }
  bool isVisible() const override { return visible_; }

  std::uint64_t serial() const { return serial_; }
  void setSize(Size size) { frame_.size = size; }
  void setVisible(bool visible) { visible_ = visible; }

 private:
  std::uint64_t serial_;
  std::uint64_t behavior_ = 0;
  std::int64_t level_ = 0;
  Rect frame_{};  // origin (0, 0), no size until laid out
  bool visible_ = false;
};

class LinuxAlert final : public Alert {
 public:
  // The window takes its serial through state_, so state_ must stay declared before window_:
  // members are initialised in the order of declaration.
  explicit LinuxAlert(std::shared_ptr<DesktopState> state)
      : state_(std::move(state)), window_(state_->nextWindow++) {}

  void setMessageText(const std::string& text) override {
    title_ = text;
    // Title, text and buttons all enter the window size, so a change to any of them makes the last
    // layout stale.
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
    // Only the size is replaced, so an origin set before a layout survives it.
    window_.setSize(alertWindowSize(title_, text_, buttons_));
    laidOut_ = true;
  }

  std::int64_t runModal() override {
    // As NSAlert does, an alert changed since its last layout (or never laid
    // out) is laid out before it shows; its origin stays where it is.
    if (!laidOut_) layout();
    // The window is visible and has its size before any block runs, so observers and queued blocks
    // can inspect it and move it. They run to completion before the answer is sought, since
    // waiting at the terminal would otherwise hold them up.
    window_.setVisible(true);
    state_->postDidBecomeKey(window_.serial());
    state_->serveMainQueue();
    const std::size_t index = state_->answer(title_, text_, buttons_);
    // Read after the blocks and the answer, so the transcript shows the position they left the
    // window in.
    const Rect frame = window_.frame();
    window_.setVisible(false);
    // Responses count up from kFirstButtonReturn in the order the buttons were added: index 0
    // gives that value itself, index 2 gives it plus 2.
    const std::int64_t response = kFirstButtonReturn + static_cast<std::int64_t>(index);
    state_->record(title_, text_, buttons_, response, frame);
    return response;
  }

 private:
  std::shared_ptr<DesktopState> state_;
  LinuxWindow window_;
  std::string title_;
  std::string text_;
  std::vector<std::string> buttons_;
  bool laidOut_ = false;
};

class LinuxAlertFactory final : public AlertFactory {
 public:
  explicit LinuxAlertFactory(std::shared_ptr<DesktopState> state) : state_(std::move(state)) {}
  std::shared_ptr<Alert> makeAlert() override { return std::make_shared<LinuxAlert>(state_); }

 private:
  std::shared_ptr<DesktopState> state_;
};

class LinuxScreens final : public Screens {
 public:
  std::vector<Rect> visibleFrames() override { return {kPrimaryVisibleFrame}; }
};

// Carries just the registration's id. Destroying a token doesn't end the observation; it has to be
// passed to removeObserver for that.
class LinuxObserverToken final : public ObserverToken {
 public:
  explicit LinuxObserverToken(std::uint64_t serial) : id(serial) {}
  const std::uint64_t id;
};

class LinuxNotificationCenter final : public NotificationCenter {
 public:
  explicit LinuxNotificationCenter(std::shared_ptr<DesktopState> state)
      : state_(std::move(state)) {}

  std::unique_ptr<ObserverToken> addWindowDidBecomeKeyObserver(
      Window& window, std::function<void()> block) override {
    // A window of another platform never becomes key here: serial 0.
    const auto* own = dynamic_cast<const LinuxWindow*>(&window);
    // The id is taken even for a foreign window, so its token can be removed in the usual way.
    const std::uint64_t id = state_->nextObserver++;
    state_->observers.push_back(
        Registration{id, own != nullptr ? own->serial() : 0, std::move(block)});
    return std::make_unique<LinuxObserverToken>(id);
  }

  void removeObserver(std::unique_ptr<ObserverToken> token) override {
    const auto* own = dynamic_cast<const LinuxObserverToken*>(token.get());
    // A null token or one of another type matches no registration here and is ignored.
    if (own == nullptr) return;
    // Erasing destroys the stored block. An observer may still remove itself while it runs,
    // because delivery calls a copy.
    std::erase_if(state_->observers, [own](const Registration& r) { return r.id == own->id; });
  }

 private:
  std::shared_ptr<DesktopState> state_;
};

class LinuxMainQueue final : public MainQueue {
 public:
  explicit LinuxMainQueue(std::shared_ptr<DesktopState> state) : state_(std::move(state)) {}
  void dispatchAsync(std::function<void()> block) override {
    // The block is only stored, even when the caller is on the main thread; it runs at the next
    // serving of the queue, in the order of arrival.
    state_->mainQueue.push_back(std::move(block));
  }

 private:
  std::shared_ptr<DesktopState> state_;
};

}  // namespace

// Estimates a size at 7 units per character plus 40 of margin. With a 10-character title, one
// 100-character line of text and two buttons, the width 740 is cut to 640, which leaves 85
// columns. The title takes one line and the text two, so the height is 100 + 20 + 32 + 64 = 216.
Size alertWindowSize(const std::string& title, const std::string& text,
                     const std::vector<std::string>& buttons) {
  std::size_t longest = 0;
  for (const std::string* part : {&title, &text}) {
    for (const std::string& line : splitLines(*part)) longest = std::max(longest, codePoints(line));
  }
  for (const std::string& button : buttons) {
    for (const std::string& line : splitLines(button))
      longest = std::max(longest, codePoints(line));
  }
  // The cap of 1000 keeps the product small for very long lines without changing the result, as
  // anything from 86 characters up already reaches 640.
  const std::size_t width =
      std::clamp<std::size_t>(40 + 7 * std::min<std::size_t>(longest, 1000), 420, 640);
  const std::size_t columns = (width - 40) / 7;
  const auto lines = [columns](const std::string& s) -> std::size_t {
    // Empty text takes no height at all; without this test, splitLines would give one empty line
    // and the next step would count it.
    if (s.empty()) return 0;
    std::size_t count = 0;
    for (const std::string& line : splitLines(s)) {
      // Adding columns - 1 rounds the division up: with 85 columns, 86 characters take two lines.
      // The minimum of 1 gives a blank line inside a text its own row.
      count += std::max<std::size_t>(1, (codePoints(line) + columns - 1) / columns);
    }
    return count;
  };
  const std::size_t height = 100 + 20 * lines(title) + 16 * lines(text) + 32 * buttons.size();
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

// Splits at commas without trimming, so a title that contains a comma can't be named, and "OK,
// Cancel" gives a second answer with a leading space. Empty text gives no answers, whereas "OK,"
// gives "OK" and an empty one.
std::vector<std::string> parseAnswerList(const std::string& text) {
  std::vector<std::string> answers;
  if (text.empty()) return answers;
  std::string::size_type start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    answers.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return answers;
    start = comma + 1;
  }
}

AlertSettings alertSettingsFromEnvironment() {
  AlertSettings settings;
  const char* answers = std::getenv("MORVEL_SETUP_ANSWERS");
  // The terminal is asked only when the variable is unset and standard input is a terminal. A
  // variable that is set, even to nothing, selects the list; so does redirected input, where the
  // list stays empty and the first button answers.
  if (answers == nullptr && ::isatty(STDIN_FILENO) == 1) {
    settings.source = AlertSettings::Source::kTerminal;
    settings.terminalInput = STDIN_FILENO;
    settings.terminalOutput = STDOUT_FILENO;
  } else {
    settings.source = AlertSettings::Source::kList;
    if (answers != nullptr) settings.answers = parseAnswerList(answers);
  }
  if (const char* transcript = std::getenv("MORVEL_SETUP_TRANSCRIPT")) {
    settings.transcriptPath = transcript;
  }
  return settings;
}

Desktop makeDesktop(AlertSettings settings) {
  auto state = std::make_shared<DesktopState>(std::move(settings));
  Desktop desktop;
  desktop.alerts = std::make_unique<LinuxAlertFactory>(state);
  desktop.screens = std::make_unique<LinuxScreens>();
  desktop.notificationCenter = std::make_unique<LinuxNotificationCenter>(state);
  desktop.mainQueue = std::make_unique<LinuxMainQueue>(state);
  // The lambda holds its own reference to the state, so it stays usable after the other services
  // are destroyed.
  desktop.serveMainQueue = [state] { state->serveMainQueue(); };
  return desktop;
}

}  // namespace morvel::linux_platform
