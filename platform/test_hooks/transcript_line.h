// The alert transcript (MORVEL_SETUP_TRANSCRIPT): its one writer, used by the
// simulated Mac's alerts and by the alert test hook of a Mac build with
// MORVEL_TEST_HOOKS, so that one end-to-end suite reads the lines of both.
// Plain C++.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.h"

namespace morvel::test_hooks {

// A window's level and collection behaviour, read back from the window.
struct LevelAndBehavior {
  std::int64_t level = 0;
  std::uint64_t collectionBehavior = 0;
};

// What one alert showed and how it ended; the window's values as read back
// from the window.
struct TranscriptEntry {
  std::string title = {};
  std::string text = {};
  std::vector<std::string> buttons = {};
  std::int64_t response = 0;
  Rect frame = {};  // when the answer was taken
  // As the setup left them, read just before the modal run began.
  LevelAndBehavior beforeRun = {};
  // Read during the run, when the answer was taken: the modal run may have
  // put the window at the modal-panel level by then.
  LevelAndBehavior duringRun = {};
  // Whether the window became key before the answer was taken.
  bool becameKey = false;
};

// One JSON object and a '\n': {"title", "text", "buttons", "response",
// "frame", "levelBeforeRun", "collectionBehaviorBeforeRun",
// "levelDuringRun", "collectionBehaviorDuringRun", "becameKey"}, in that
// order, where "frame" is [x, y, width, height] and the others are the
// fields of `entry` of those names. Strings are written as UTF-8, with '"',
// '\\' and control characters escaped; each maximal ill-formed part of text
// that is not UTF-8 becomes one U+FFFD. Numbers are written in the shortest
// form that reads back as the same double; a value that is not finite
// (which no window has) as null.
std::string transcriptLine(const TranscriptEntry& entry);

// Appends `line` to the transcript at `path`, made when missing (mode 0644),
// by one write(2) on a file opened to append, so that lines of runs writing
// to one file never interleave; a write cut short is a failure. Only a
// regular file is written: anything else at the path (a FIFO, a device, a
// socket) is opened without waiting (O_NONBLOCK) and left unwritten, so that
// no reader, or one that has gone, ever makes a run wait or ends it (by
// SIGPIPE). False when the line was not written.
bool appendTranscriptLine(const std::string& path, const std::string& line);

// The transcript of one run, at `path`.
class Transcript {
 public:
  explicit Transcript(std::string path) : path_(std::move(path)) {}

  // Appends the line of `entry` (appendTranscriptLine). A file that can't be
  // written is reported on standard error once, and the alerts go on.
  void record(const TranscriptEntry& entry);

 private:
  std::string path_;
  bool warned_ = false;
};

}  // namespace morvel::test_hooks
