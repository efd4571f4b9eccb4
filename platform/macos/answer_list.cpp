/*
 * Splits a text at its commas in a single pass.
 */
#include "platform/macos/answer_list.h"

namespace morvel::macos_platform {

std::vector<std::string> parseAnswerList(const std::string& text) {
  std::vector<std::string> answers;
  // The loop would otherwise return one empty answer.
  if (text.empty()) return answers;
  std::string::size_type start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    if (comma == std::string::npos) {
      // After a trailing comma this adds an empty answer: "a," → {"a", ""}.
      answers.push_back(text.substr(start));
      return answers;
    }
    answers.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace morvel::macos_platform
