// Where the simulated Mac takes the answer of a modal alert from (private to
// platform/linux and its tests). A Mac waits for a click; here the answer
// comes from a list given in advance or from a person at a terminal.
// Abstract so that the modal run does not care which one answers and each
// can be tested alone. Its two makers are declared in desktop.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morvel::linux_platform {

class AnswerSource {
 public:
  virtual ~AnswerSource() = default;

  // The index of the button, in `buttons`, that answers the alert titled
  // `title` with the informative text `text`; 0 for an alert without
  // buttons. Called once for each modal run, after the run has served the
  // main queue.
  virtual std::size_t answer(const std::string& title, const std::string& text,
                             const std::vector<std::string>& buttons) = 0;
};

}  // namespace morvel::linux_platform
