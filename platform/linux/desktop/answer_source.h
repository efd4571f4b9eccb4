// Where the simulated Mac takes the answer of a modal alert from (private to
// platform/linux and its tests). A Mac waits for a click; here the answer
// comes from a list given in advance or from a person at a terminal.
// Abstract so that the modal run does not care which one answers and each
// can be tested alone.
#pragma once

#include <cstddef>
#include <memory>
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

// Answers from `answers`, button titles taken in order, one for each alert;
// an alert with no answer left gets its first button. An answer that names
// no button of its alert ends the process with status 2, after standard
// output is flushed and a message naming the answer, the alert and its
// buttons is written on standard error: a list written for another run of
// the setup must not go on answering at random.
std::unique_ptr<AnswerSource> makeAnswerList(std::vector<std::string> answers);

// Each alert is shown on the file descriptor `output` (title, text,
// numbered buttons) and answered by a line read from `input`: a button's
// number or its exact title (surrounding white space ignored); an empty
// line picks the first (default) button. Anything else is refused with a
// message and asked again; end of input picks the last button, as Escape
// does on a Mac (Cancel where there is one). Neither descriptor is owned.
std::unique_ptr<AnswerSource> makeTerminalAnswers(int input, int output);

}  // namespace morvel::linux_platform
