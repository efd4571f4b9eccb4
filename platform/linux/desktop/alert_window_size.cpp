// The size of an alert's window, derived from its texts as a stand-in for
// AppKit's layout: wide enough for the longest line within bounds, tall
// enough for every wrapped line and button.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/desktop/desktop.h"

namespace morvel::linux_platform {

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Code points of UTF-8 text (bytes that don't continue a sequence).
std::size_t codePoints(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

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
  const std::size_t width =
      std::clamp<std::size_t>(40 + 7 * std::min<std::size_t>(longest, 1000), 420, 640);
  const std::size_t columns = (width - 40) / 7;
  const auto lines = [columns](const std::string& s) -> std::size_t {
    if (s.empty()) return 0;
    std::size_t count = 0;
    for (const std::string& line : splitLines(s)) {
      count += std::max<std::size_t>(1, (codePoints(line) + columns - 1) / columns);
    }
    return count;
  };
  const std::size_t height = 100 + 20 * lines(title) + 16 * lines(text) + 32 * buttons.size();
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

}  // namespace morvel::linux_platform
