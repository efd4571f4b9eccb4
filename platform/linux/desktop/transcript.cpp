/*
 * Formats each entry as a line and appends it, tolerating failure.
 */
#include "platform/linux/desktop/transcript.h"

#include <cstdio>

namespace morvel::linux_platform {

void Transcript::record(const test_hooks::TranscriptEntry& entry) {
  // The append stands first, so it is tried even after a warning.
  if (!test_hooks::appendTranscriptLine(path_, test_hooks::transcriptLine(entry)) && !warned_) {
    warned_ = true;
    std::fprintf(stderr, "Morvel Setup: can't write the transcript %s\n", path_.c_str());
  }
}

}  // namespace morvel::linux_platform
