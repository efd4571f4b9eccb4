// The alert test hook of the macOS layer, built only with MORVEL_TEST_HOOKS
// (the test presets; never the release, which holds no trace of it).
//
// It lets an unattended run of the real setup on a Mac answer its alerts and
// tell what they showed, as the simulated Mac does on Linux: each alert is
// shown for real; with answers given, once its window is placed the hook
// presses the named button from the main queue during the modal run, after
// waiting a bounded time for the window to become key (a CI runner may
// launch the setup in the background, where it never gets the focus); with
// a transcript named, it appends one line per alert (platform/test_hooks/transcript_line.h),
// with the window's level and behaviour as the setup left them before the
// modal run and as read during it.
//
// Plain C++: the alert is handed over as a bridged Core Foundation reference.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvel::macos_platform {

struct AlertTestHookOptions {
  // MORVEL_SETUP_ANSWERS, parsed (platform/test_hooks/answer_list.h); none: a person answers.
  std::optional<std::vector<std::string>> answers;
  // MORVEL_SETUP_TRANSCRIPT; none: no transcript.
  std::optional<std::string> transcriptPath;
};

class AlertTestHook {
 public:
  // How long the hook waits for an alert's window to become key before it
  // presses the button all the same.
  static constexpr double kKeyWaitSeconds = 5.0;

  virtual ~AlertTestHook() = default;

  // Called once for each new alert, an NSAlert bridged as (__bridge
  // CFTypeRef), before the setup touches it: gives its window a collection
  // behaviour flag that the setup never sets
  // (NSWindowCollectionBehaviorIgnoresCycle), so that the transcript shows
  // whether the setup set the behaviour whole (257) or added to it (321).
  virtual void alertMade(CFTypeRef alert) = 0;

  // Runs `alert`, an NSAlert bridged as (__bridge CFTypeRef), in place of its
  // -runModal and returns the response -runModal gave. With answers, the
  // next one names the button to press (the first button once they have run
  // out); an answer that names no button of the alert ends the process with
  // status 2 before the alert shows, after a message on standard error that
  // names the answer, the alert and its buttons.
  virtual std::int64_t runModal(CFTypeRef alert) = 0;
};

// The hook for `options`; null when neither answers nor a transcript are
// given, so that the alerts run as in a release.
std::shared_ptr<AlertTestHook> makeAlertTestHook(AlertTestHookOptions options);

}  // namespace morvel::macos_platform
