// File primitives of the simulated Mac (private to platform/linux and its
// tests): the file manager, extended attributes, UUIDs and POSIX errors,
// with the switches and the fault hook of end-to-end fault tests.
//
// Where each part is:
//   file_manager.cpp           FileManager on real files
//     tree_copy.cpp              copyItem's walk, with attribute_copy.cpp
//     tree_removal.cpp           removeItem's walk
//     folder_stream.cpp          the open folders that both walks read
//     rename_fallbacks.cpp       renames without renameat2's flags
//   extended_attributes.cpp    ExtendedAttributes with removexattr(2)
//   uuid_source.cpp            UUIDSource with getrandom(2)
//   error_factory.cpp          ErrorFactory (platform/error.h)
//   posix_error.cpp            the one translation of errno into Error: codes,
//                              texts, and the descriptions of failed file
//                              operations (posix_error.h documents them)
//   file_faults.cpp            parseFileFaults
//   faulty_file_manager.cpp,   the wrappers that inject the faults named
//   faulty_extended_attributes.cpp
//   unique_fd.h, write_all.cpp the descriptor holder and the whole write that
//                              all of platform/linux uses
//
// Fault hook, for end-to-end fault tests: a comma-separated list of names
// (blanks around a name are ignored, unknown names too), as
// MORVEL_SETUP_FAULTS gives it.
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
// The failing operations are injected by wrappers around the real services,
// put in place only when one is named; their errors are built exactly as a
// real EIO failure of that operation would be. The last three are switches
// of the real file manager (FileManagerOptions), which a wrapper can't
// express.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/linux/posix_error.h"
#include "platform/uuid_source.h"

namespace morvel::linux_platform {

// How the real file manager behaves where a kernel or file system could
// differ from this one.
struct FileManagerOptions {
  // false: replaceItem does without RENAME_EXCHANGE, as its fallback does.
  bool renameExchange = true;
  // false: moveItem, and replaceItem's fallback, do without
  // RENAME_NOREPLACE (check, then rename).
  bool renameNoReplace = true;
  // The bytes of file data each copyItem may write before it fails with
  // ENOSPC, as on a volume that fills up; none for no limit.
  std::optional<std::uint64_t> copyBudget = {};
};

// The fault hook's text, parsed.
struct FileFaults {
  // Operations that fail with EIO before they touch anything.
  std::set<FileOperation> failing = {};
  // fileExists answers false.
  bool fileExistsAnswersFalse = false;
  // macOS attribute names whose removal answers EIO without touching the
  // file.
  std::set<std::string> failingAttributeRemovals = {};
  FileManagerOptions options = {};
};

// The faults that `text` names (see above); none for "".
FileFaults parseFileFaults(std::string_view text);

// NSFileManager's file operations on real files (see platform/file_manager.h
// for the contract), with `faults.options`, wrapped by
// makeFaultyFileManager when `faults` names a failing operation. Notes on
// this implementation:
// - copyItem copies data with a reflink (FICLONE) where the file system can,
//   otherwise with copy_file_range, otherwise with read/write through a fixed
//   buffer; it keeps permission bits, access and modification times (a
//   folder's after its contents), symbolic links as links with their own
//   times, and every extended attribute, except the ones outside the user.
//   namespace that the kernel refuses to set (for instance trusted.* without
//   privilege or security.* refused by a security module), which are skipped.
//   Owners are not copied. Hard links become separate files. Memory stays
//   bounded: folders are read one entry at a time and the walk keeps one
//   open source and one open target folder per level, at most 256 levels
//   below the top (deeper trees fail with ENAMETOOLONG). A failure leaves
//   the partial copy at `to`: removing it is the caller's task. A folder
//   cannot be copied into itself (EINVAL).
// - moveItem is renameat2(RENAME_NOREPLACE); where that flag is not
//   supported, it checks that nothing is at `to`, then renames.
// - replaceItem swaps the two items with renameat2(RENAME_EXCHANGE), then
//   removes the old item now standing at `replacement` (a failure of that
//   removal is not reported: the replace has succeeded), and returns
//   `original`. Where the exchange is not supported (EINVAL, ENOSYS,
//   EOPNOTSUPP) it renames `original` to a hidden unique name beside it,
//   renames `replacement` into place (restoring `original` if that fails) and
//   removes the hidden old item; `original` is then missing between the two
//   renames, as the interface allows where a volume can't exchange.
// - removeItem removes a folder's contents with unlinkat, never following a
//   link, one item after another (not atomic, as the interface says).
// Errors are described in posix_error.h.
std::unique_ptr<FileManager> makeFileManager(const FileFaults& faults = {});

// removexattr(2) with macOS names and numbers: the macOS attribute N is
// user.N here; options bit 1 (XATTR_NOFOLLOW) uses lremovexattr, other bits
// are ignored; failures return macErrnoFromLinux(errno). Wrapped by
// makeFaultyExtendedAttributes when `faults` names failing removals.
std::unique_ptr<ExtendedAttributes> makeExtendedAttributes(const FileFaults& faults = {});

// Version 4 UUIDs from getrandom(2).
std::unique_ptr<UUIDSource> makeUUIDSource();

// posixError(code) is posixDomainError(code) (posix_error.h).
std::unique_ptr<ErrorFactory> makeErrorFactory();

// A file manager that fails the operations in `failing` with EIO before
// calling `target`, answers false for fileExists when
// `fileExistsAnswersFalse`, and forwards everything else to `target`.
std::unique_ptr<FileManager> makeFaultyFileManager(std::unique_ptr<FileManager> target,
                                                   std::set<FileOperation> failing,
                                                   bool fileExistsAnswersFalse);

// Extended attributes whose removeAttribute returns 5 (EIO) for the macOS
// names in `failingNames` without calling `target`, and forwards the rest.
std::unique_ptr<ExtendedAttributes> makeFaultyExtendedAttributes(
    std::unique_ptr<ExtendedAttributes> target, std::set<std::string> failingNames);

}  // namespace morvel::linux_platform
