/*
 * Cuts a text at its commas in one forward scan, keeping empty pieces.
 */
#include "platform/test_hooks/answer_list.h"

namespace morvel::test_hooks {

std::vector<std::string> parseAnswerList(const std::string& text) {
  std::vector<std::string> answers;
  // Without this return, the loop would answer one empty title for empty text.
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

}  // namespace morvel::test_hooks
