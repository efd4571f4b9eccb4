// The two ends of the terminal that alerts are answered at (private to
// platform/linux): text shown on one file descriptor, lines typed on the
// other. Neither is owned.
#pragma once

#include <optional>
#include <string>

namespace morvel::linux_platform {

class Terminal {
 public:
  Terminal(int input, int output) : input_(input), output_(output) {}

  // Writes all of `text` after whatever standard output still holds in its
  // buffer (in the setup both are the same terminal, and stdio's text comes
  // first). A failing write is dropped: there is nowhere else to show it.
  void show(const std::string& text) const;

  // One line typed, without its '\n', read a byte at a time so that nothing
  // past the line is taken from the input; a last line without '\n' counts.
  // None at end of input (or a read error) with nothing read.
  std::optional<std::string> readLine() const;

 private:
  int input_;
  int output_;
};

}  // namespace morvel::linux_platform
