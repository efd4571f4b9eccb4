// The record of the alerts that a run of the simulated Mac showed
// (MORVEL_SETUP_TRANSCRIPT), private to platform/linux and its tests: what
// a person would have seen, for tests to read after the run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.h"

namespace morvel::linux_platform {

// A window's level and collection behaviour, read back from the window.
struct LevelAndBehavior {
  std::int64_t level = 0;
  std::uint64_t collectionBehavior = 0;
};

// What the window of an alert was, read back from the window itself.
struct WindowReadBack {
  Rect frame{};  // when the answer was taken
  // As the setup left them, read just before the modal run began.
  LevelAndBehavior beforeRun;
  // Read during the run, when the answer was taken. The simulated modal run
  // itself changes neither, where AppKit's may raise the level.
  LevelAndBehavior duringRun;
  bool becameKey = false;  // whether the modal run made it the key window
};

class Transcript {
 public:
  explicit Transcript(std::string path) : path_(std::move(path)) {}

  // Appends one JSON object and a '\n' to the file, made when missing (mode
  // 0644): {"title", "text", "buttons", "response", "frame",
  // "levelBeforeRun", "collectionBehaviorBeforeRun", "levelDuringRun",
  // "collectionBehaviorDuringRun", "becameKey"}, in that order, where
  // "frame" is [x, y, width, height] of the alert's window when its answer
  // was taken and the others are what `window` read back from it before
  // and during the run. Bytes that are not UTF-8 become U+FFFD. The line is
  // written by one write(2) on a file opened to append, so that lines of
  // runs writing to the same file never interleave. Only a regular file is
  // written: anything else at the path (a FIFO, a device, a socket) is
  // opened without waiting and left unwritten, so that no reader, or one
  // that has gone, never makes a run wait or ends it. A file that can't be
  // written is reported on standard error once, and the alerts go on.
  void record(const std::string& title, const std::string& text,
              const std::vector<std::string>& buttons, std::int64_t response,
              const WindowReadBack& window);

 private:
  std::string path_;
  bool warned_ = false;
};

}  // namespace morvel::linux_platform
