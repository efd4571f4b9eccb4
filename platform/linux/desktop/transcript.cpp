#include "platform/linux/desktop/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/linux/files/unique_fd.h"

namespace morvel::linux_platform {

void Transcript::record(const std::string& title, const std::string& text,
                        const std::vector<std::string>& buttons, std::int64_t response,
                        const WindowReadBack& window) {
  const Rect& frame = window.frame;
  nlohmann::ordered_json entry;
  entry["title"] = title;
  entry["text"] = text;
  entry["buttons"] = buttons;
  entry["response"] = response;
  entry["frame"] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
  entry["levelBeforeRun"] = window.beforeRun.level;
  entry["collectionBehaviorBeforeRun"] = window.beforeRun.collectionBehavior;
  entry["levelDuringRun"] = window.duringRun.level;
  entry["collectionBehaviorDuringRun"] = window.duringRun.collectionBehavior;
  entry["becameKey"] = window.becameKey;
  // Invalid UTF-8 is replaced rather than thrown on.
  const std::string line =
      entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // O_NONBLOCK: opening a FIFO without a reader fails at once instead of
  // waiting for one. Only a regular file is written: a FIFO or a device
  // could make the write wait, or end the process with SIGPIPE once its
  // reader has gone.
  UniqueFd fd(::open(path_.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
  struct stat st {};
  bool ok = fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    // One write of the whole line, so that lines never interleave: a write
    // cut short is a failure, not a line to finish with a second write.
    ok = ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ok = fd.close() == 0 && ok;
  }
  if (!ok && !warned_) {
    warned_ = true;
    std::fprintf(stderr, "Morvel Setup: can't write the transcript %s\n", path_.c_str());
  }
}

}  // namespace morvel::linux_platform
