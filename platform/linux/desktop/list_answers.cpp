// The answers given in advance (MORVEL_SETUP_ANSWERS), for runs without a
// person at a terminal.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/apps/apps.h"
#include "platform/linux/desktop/answer_source.h"
#include "platform/linux/desktop/desktop.h"

namespace morvel::linux_platform {

namespace {

// The separator goes only between items, so an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

class AnswerList final : public AnswerSource {
 public:
  explicit AnswerList(std::vector<std::string> answers) : answers_(std::move(answers)) {}

  std::size_t answer(const std::string& title, const std::string&,
                     const std::vector<std::string>& buttons) override {
    // Tested before the index is used; once the list is used up, next_ stays put and later calls
    // also end here.
    if (next_ >= answers_.size()) return 0;
    const std::string& wanted = answers_[next_++];
    // The match is exact, including case and spaces, and the first of two equal titles wins. With
    // buttons {"Install", "Cancel"}, the answer "Cancel" gives index 1, which runModal() returns
    // as kFirstButtonReturn + 1.
    const auto it = std::find(buttons.begin(), buttons.end(), wanted);
    if (it == buttons.end()) {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "Morvel Setup: the answer “%s” names no button of the alert "
                   "“%s” (buttons: %s)\n",
                   wanted.c_str(), title.c_str(), joined(buttons, ", ").c_str());
      // This call must not return: past it, the end iterator would give buttons.size(), an index
      // that belongs to no button.
      flushAndExit(2);
    }
    return static_cast<std::size_t>(it - buttons.begin());
  }

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

}  // namespace

std::unique_ptr<AnswerSource> makeAnswerList(std::vector<std::string> answers) {
  return std::make_unique<AnswerList>(std::move(answers));
}

}  // namespace morvel::linux_platform
