// File primitives of the simulated Mac (private to platform/linux and its
// tests): the file manager, extended attributes, UUIDs and POSIX errors. Each
// factory below names the file that holds it and what that file draws on;
// the fault hook that end-to-end fault tests put around them is fault_hook.h.
// The descriptor holder (unique_fd.h) and the whole write (write_all.h) are
// built here too, for all of platform/linux.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/linux/files/posix_error.h"
#include "platform/uuid_source.h"

namespace morvel::linux_platform {

// How the real file manager behaves where a kernel or file system could
// differ from this one (the fault hook's switches, fault_hook.h).
struct FileManagerOptions {
  // false: replaceItem does without RENAME_EXCHANGE, as its fallback does.
  bool renameExchange = true;
  // false: moveItem, and replaceItem's fallback, do without
  // RENAME_NOREPLACE (check, then rename).
  bool renameNoReplace = true;
  // The bytes of file data each copyItem may write before it fails with
  // ENOSPC (code 640), as on a volume that fills up; file data is then
  // copied without reflinks, so that the count is exact. None for no limit.
  std::optional<std::uint64_t> copyBudget = {};

  bool operator==(const FileManagerOptions&) const = default;
};

// file_manager.cpp: the file manager on real files, with `options`; `uuids`
// names the hidden item of replaceItem's fallback. What differs from a Mac's
// within platform/file_manager.h's contract:
// - copyItem (tree_copy.cpp, with attribute_copy.cpp for the attributes)
//   copies data with a reflink (FICLONE) where the file system can,
//   otherwise with copy_file_range, otherwise with read/write through a fixed
//   buffer; it keeps permission bits, access and modification times (a
//   folder's after its contents), links with their own times, and every
//   extended attribute except the ones outside the user. namespace that the
//   kernel refuses to set (trusted.* without privilege, security.* refused by
//   a security module), which are skipped. Owners are not copied; hard links
//   become separate files. Memory stays bounded: folders are read one entry
//   at a time and the walk keeps one open source and one open target folder
//   per level, at most 256 levels below the top (deeper trees fail with
//   ENAMETOOLONG). A folder cannot be copied into itself (EINVAL).
// - moveItem is renameat2(RENAME_NOREPLACE); where that flag is not
//   supported, it checks that nothing is at `to`, then renames
//   (rename_fallbacks.cpp, as replaceItem's fallback).
// - replaceItem swaps the two items with renameat2(RENAME_EXCHANGE), removes
//   the old item now at `replacement` (a failure of that removal is not
//   reported) and returns `original`. Where the exchange is not supported
//   (EINVAL, ENOSYS, EOPNOTSUPP) it renames `original` to a hidden unique
//   name beside it, renames `replacement` into place (restoring `original`
//   if that fails) and removes the hidden old item.
// - removeItem (tree_removal.cpp) removes a folder's contents with unlinkat,
//   one item after another.
// Both walks read folders through folder_stream.cpp, and hold descriptors
// in unique_fd.h. Errors are described in posix_error.h (posix_error.cpp:
// the one translation of errno into Error).
std::unique_ptr<FileManager> makeFileManager(std::unique_ptr<UUIDSource> uuids,
                                             FileManagerOptions options = {});

// extended_attributes.cpp: removexattr(2) with macOS names and numbers: the
// macOS attribute N is user.N here; options bit 1 (XATTR_NOFOLLOW) uses
// lremovexattr, other bits are ignored; failures return
// macErrnoFromLinux(errno).
std::unique_ptr<ExtendedAttributes> makeExtendedAttributes();

// uuid_source.cpp: version 4 UUIDs from getrandom(2).
std::unique_ptr<UUIDSource> makeUUIDSource();

// error_factory.cpp: posixError(code) is posixDomainError(code)
// (posix_error.h).
std::unique_ptr<ErrorFactory> makeErrorFactory();

}  // namespace morvel::linux_platform
