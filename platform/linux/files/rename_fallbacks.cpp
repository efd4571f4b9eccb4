/*
 * Renames items without overwriting, and replaces one item by two renames. Failures come back as
 * errno values, not exceptions.
 */
#include "platform/linux/files/rename_fallbacks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace morvel::linux_platform {

bool renameFlagUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int renameWithoutReplacing(const std::string& from, const std::string& to, bool useFlag) {
  if (useFlag) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL can also mean a folder moved into itself; the plain rename below then reports it
    // again.
    if (!renameFlagUnsupported(errno)) return errno;
  }
  struct stat st {};
  // lstat, so that even a dangling link at `to` counts as existing.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int replaceByRenames(const std::string& original, const std::string& replacement,
                     const std::string& aside, bool useNoReplace) {
  if (const int err = renameWithoutReplacing(original, aside, useNoReplace)) return err;
  if (::rename(replacement.c_str(), original.c_str()) != 0) {
    // Saved first, because renaming the old item back may overwrite errno.
    const int err = errno;
    ::rename(aside.c_str(), original.c_str());
    return err;
  }
  return 0;
}

}  // namespace morvel::linux_platform
