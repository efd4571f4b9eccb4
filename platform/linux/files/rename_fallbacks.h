// Renames for kernels and file systems without renameat2's flags, for the
// file manager's moveItem and replaceItem.
#pragma once

#include <string>

namespace morvel::linux_platform {

// Whether renameat2 failing with `err` means that the kernel or the file
// system lacks the flag it was given (EINVAL, ENOSYS, EOPNOTSUPP).
bool renameFlagUnsupported(int err);

// Renames `from` to `to` unless something is at `to` (EEXIST then):
// renameat2(RENAME_NOREPLACE), or, where that flag is not supported or
// `useFlag` is false, a check that nothing is at `to` followed by a rename,
// which a racing creation of `to` can slip between. Answers 0 or the errno.
int renameWithoutReplacing(const std::string& from, const std::string& to, bool useFlag);

// Puts `replacement` in the place of `original` without an exchange:
// `original` is renamed to `aside` (renameWithoutReplacing with
// `useNoReplace`), then `replacement` to `original`; when that fails, the
// old item is renamed back. `original` names nothing between the two
// renames. Answers 0, the old item then being at `aside` for the caller to
// remove, or the errno of the failing rename.
int replaceByRenames(const std::string& original, const std::string& replacement,
                     const std::string& aside, bool useNoReplace);

}  // namespace morvel::linux_platform
