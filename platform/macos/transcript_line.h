// One line of the alert transcript (MORVEL_SETUP_TRANSCRIPT) that the alert
// test hook writes, in the format of the simulated Mac's transcript. Plain
// C++, so that it is also built and tested on Linux, against that format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace morvel::macos_platform {

// What one alert showed and how it ended; the window's values as read back
// from the window when the answer was taken.
struct TranscriptEntry {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  std::int64_t response = 0;
  Rect frame;
  std::int64_t level = 0;
  std::uint64_t collectionBehavior = 0;
  // Whether the window became key before the answer was taken.
  bool becameKey = false;
};

// One JSON object and a '\n': {"title", "text", "buttons", "response",
// "frame", "level", "collectionBehavior", "becameKey"}, in that order, where
// "frame" is [x, y, width, height]. Strings are written as UTF-8, with '"',
// '\\' and control characters escaped; each maximal ill-formed part of text
// that is not UTF-8 becomes one U+FFFD. Numbers are written in the shortest
// form that reads back as the same double; a value that is not finite
// (which no window has) as null.
std::string transcriptLine(const TranscriptEntry& entry);

}  // namespace morvel::macos_platform
