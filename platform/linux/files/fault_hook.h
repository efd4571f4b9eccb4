// The fault hook of the simulated Mac, for end-to-end fault tests (private
// to platform/linux and its tests), in the manner of LevelDB's ErrorEnv:
// this header and fault_hook.cpp hold the parse, the wrappers and the
// operations they name; platform.cpp reads MORVEL_SETUP_FAULTS and composes
// the services with the wrappers, which only fail or forward.
//
// The hook is a comma-separated list of names (blanks around a name are
// ignored, unknown names too), of two kinds.
//
// Failures, injected by wrappers around the real services (FileFaults); an
// error is built exactly as a real EIO failure of that operation would be:
//   copy, move, replace, remove   that operation of the file manager fails
//                         with EIO (code 512) before it touches anything
//   fileExists            fileExists answers false
//   removexattr:NAME      removeAttribute of the macOS attribute NAME (for
//                         example removexattr:com.apple.FinderInfo) returns 5
//                         (EIO) without touching the file
// When the hook names any failure, both wrappers are put around the real
// services, so that every run with a failure goes through one composition;
// a failure that no run reaches (removexattr: of a name nothing removes)
// leaves the wrappers forwarding everything.
//
// Switches of the real file manager (FileManagerOptions, files.h), which a
// wrapper can't express:
//   copy-enospc-after:N   copyBudget = N (decimal; anything else is ignored)
//   replace-without-exchange   renameExchange = false
//   move-without-noreplace     renameNoReplace = false
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/linux/files/files.h"
#include "platform/linux/files/posix_error.h"

namespace morvel::linux_platform {

// What the wrappers inject.
struct FileFaults {
  // Operations that fail with EIO before they touch anything.
  std::set<FileOperation> failing = {};
  // fileExists answers false.
  bool fileExistsAnswersFalse = false;
  // macOS attribute names whose removal answers EIO without touching the
  // file.
  std::set<std::string> failingAttributeRemovals = {};

  // Whether any failure is named.
  bool any() const {
    return !failing.empty() || fileExistsAnswersFalse || !failingAttributeRemovals.empty();
  }

  bool operator==(const FileFaults&) const = default;
};

// The hook's text, parsed: the faults of the wrappers and the switches of
// the real file manager.
struct FaultHook {
  FileFaults faults = {};
  FileManagerOptions fileManager = {};

  bool operator==(const FaultHook&) const = default;
};

// The faults that `text` names (see above); none for "".
FaultHook parseFaultHook(std::string_view text);

// A file manager that fails the operations in `faults.failing` with EIO
// before calling `target`, answers false for fileExists when
// `faults.fileExistsAnswersFalse`, and forwards everything else to `target`.
std::unique_ptr<FileManager> makeFaultyFileManager(std::unique_ptr<FileManager> target,
                                                   const FileFaults& faults);

// Extended attributes whose removeAttribute returns 5 (EIO) for the macOS
// names in `faults.failingAttributeRemovals` without calling `target`, and
// forward the rest.
std::unique_ptr<ExtendedAttributes> makeFaultyExtendedAttributes(
    std::unique_ptr<ExtendedAttributes> target, const FileFaults& faults);

}  // namespace morvel::linux_platform
