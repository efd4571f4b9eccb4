// The fault hook of the simulated Mac, for end-to-end fault tests (private
// to platform/linux and its tests), in the manner of LevelDB's ErrorEnv:
// this header and fault_hook.cpp hold the parse, the wrappers and the
// operations they name; platform.cpp reads MORVEL_SETUP_FAULTS and composes
// the services with the wrappers, which only fail or forward.
//
// The hook is a comma-separated list of names (blanks around a name are
// ignored, unknown names too):
//   copy                  copyItem fails with EIO before it touches anything
//                         (code 512, "…couldn’t be copied to …: Input/output error.")
//   move                  moveItem fails with EIO (code 512)
//   replace               replaceItem fails with EIO, nothing is touched (512)
//   remove                removeItem fails with EIO, nothing is removed (512)
//   fileExists            fileExists answers false
//   removexattr:NAME      removeAttribute of the macOS attribute NAME (for
//                         example removexattr:com.apple.FinderInfo) returns 5
//                         (EIO) without touching the file
//   copy-enospc-after:N   copyItem fails with ENOSPC (code 640) once it has
//                         written N bytes of file data in that call (file
//                         data is then copied without reflinks, so the count
//                         is exact); N is decimal, anything else is ignored
//   replace-without-exchange   replaceItem behaves as on a kernel or file
//                         system without RENAME_EXCHANGE (its fallback)
//   move-without-noreplace     moveItem behaves as without RENAME_NOREPLACE
//                         (check, then rename)
// The failing operations (the first six) are injected by wrappers around the
// real services, put in place only when the hook names one of theirs; their
// errors are built exactly as a real EIO failure of that operation would be.
// The last three are switches of the real file manager (FileManagerOptions,
// files.h), which a wrapper can't express.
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
};

// The hook's text, parsed: the faults of the wrappers and the switches of
// the real file manager.
struct FaultHook {
  FileFaults faults = {};
  FileManagerOptions fileManager = {};
};

// The faults that `text` names (see above); none for "".
FaultHook parseFaultHook(std::string_view text);

// A file manager that fails the operations in `faults.failing` with EIO
// before calling `target`, answers false for fileExists when
// `faults.fileExistsAnswersFalse`, and forwards everything else to `target`;
// `target` itself when `faults` names none of that.
std::unique_ptr<FileManager> makeFaultyFileManager(std::unique_ptr<FileManager> target,
                                                   const FileFaults& faults);

// Extended attributes whose removeAttribute returns 5 (EIO) for the macOS
// names in `faults.failingAttributeRemovals` without calling `target`, and
// forwards the rest; `target` itself when there are no such names.
std::unique_ptr<ExtendedAttributes> makeFaultyExtendedAttributes(
    std::unique_ptr<ExtendedAttributes> target, const FileFaults& faults);

}  // namespace morvel::linux_platform
