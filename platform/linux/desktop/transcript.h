// The record of the alerts that a run of the simulated Mac showed
// (MORVEL_SETUP_TRANSCRIPT), private to platform/linux and its tests: what
// a person would have seen, for tests to read after the run. The lines and
// how they are appended are the test hooks' (platform/test_hooks/
// transcript_line.h), the same as a Mac's.
#pragma once

#include <string>
#include <utility>

#include "platform/test_hooks/transcript_line.h"

namespace morvel::linux_platform {

class Transcript {
 public:
  explicit Transcript(std::string path) : path_(std::move(path)) {}

  // Appends the line of `entry` to the file (appendTranscriptLine). A file
  // that can't be written is reported on standard error once, and the
  // alerts go on.
  void record(const test_hooks::TranscriptEntry& entry);

 private:
  std::string path_;
  bool warned_ = false;
};

}  // namespace morvel::linux_platform
