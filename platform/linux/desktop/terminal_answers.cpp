// Alerts answered by a person at a terminal: printed with numbered buttons,
// answered by a number or a title.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/desktop.h"
#include "platform/linux/desktop/terminal.h"

namespace morvel::linux_platform {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

class TerminalAnswers final : public AnswerSource {
 public:
  TerminalAnswers(int input, int output) : terminal_(input, output) {}

  std::size_t answer(const std::string& title, const std::string& text,
                     const std::vector<std::string>& buttons) override {
    std::string shown = "\n" + title + "\n";
    if (!text.empty()) shown += text + "\n";
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      shown += "  " + std::to_string(i + 1) + ". " + buttons[i] + "\n";
    }
    terminal_.show(shown);
    if (buttons.empty()) return 0;
    // Return alone presses the default button, the first, as on a Mac.
    const std::string prompt =
        buttons.size() == 1
            ? "Press Return for " + buttons[0] + ": "
            : "Choose a button (1-" + std::to_string(buttons.size()) +
                  " or its title; Return for " + buttons[0] + "): ";
    for (;;) {
      terminal_.show(prompt);
      const std::optional<std::string> line = terminal_.readLine();
      if (!line) {
        // End of input (Ctrl-D) is Escape on a Mac: it presses the last
        // button, Cancel where there is one, the only one where there isn't.
        terminal_.show("\n");
        return buttons.size() - 1;
      }
      const std::string typed = trimmed(*line);
      if (typed.empty()) return 0;
      if (typed.find_first_not_of("0123456789") == std::string::npos && typed.size() <= 9) {
        const std::size_t number = std::stoul(typed);
        if (number >= 1 && number <= buttons.size()) return number - 1;
      }
      const auto it = std::find(buttons.begin(), buttons.end(), typed);
      if (it != buttons.end()) return static_cast<std::size_t>(it - buttons.begin());
      terminal_.show("There is no button “" + typed + "”.\n");
    }
  }

 private:
  Terminal terminal_;
};

}  // namespace

std::unique_ptr<AnswerSource> makeTerminalAnswers(int input, int output) {
  return std::make_unique<TerminalAnswers>(input, output);
}

}  // namespace morvel::linux_platform
