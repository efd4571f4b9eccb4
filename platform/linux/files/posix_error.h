// The one translation of errno into morvel::Error in the simulated Mac: the
// Linux error numbers in macOS numbering, their texts, the Cocoa codes and
// the descriptions of failed file operations in the Mac's words.
//
// Errors of the file manager are made in the style of NSFileManager's:
//   domain       "NSCocoaErrorDomain"
//   code         from the errno of the system call that failed (the first
//                failure is the one reported, never a later one):
//                  ENOENT                        4    NSFileNoSuchFileError
//                  EEXIST, ENOTEMPTY             516  NSFileWriteFileExistsError
//                  ENOSPC, EDQUOT                640  NSFileWriteOutOfSpaceError
//                  EROFS                         642  NSFileWriteVolumeReadOnlyError
//                  EACCES, EPERM     reading     257  NSFileReadNoPermissionError
//                                    writing     513  NSFileWriteNoPermissionError
//                  ENAMETOOLONG      reading     258  NSFileReadInvalidFileNameError
//                                    writing     514  NSFileWriteInvalidFileNameError
//                  anything else     reading     256  NSFileReadUnknownError
//                                    writing     512  NSFileWriteUnknownError
//                "reading" is a failure on the source side of a copy (the
//                item being copied); everything else is "writing".
//   description  the item, what failed and why, with typographic quotes:
//                  “Morvel.app” couldn’t be copied to “Applications”: No space left on device.
//                  “.morvel-….app” couldn’t be moved to “Applications”: File exists.
//                  “Morvel.app” couldn’t be replaced in “Applications”: Input/output error.
//                  “Morvel.app” couldn’t be removed from “Applications”: No such file or directory.
//                (the item's last path component, the last component of the
//                folder that holds the destination, then strerror of the errno).
//   userInfo     "NSFilePath": the path of the item;
//                "NSUnderlyingError": "NSPOSIXErrorDomain <n>", n the errno
//                in macOS numbering (macErrnoFromLinux).
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/url.h"

namespace morvel::linux_platform {

// The side of a copy on which a system call failed.
enum class Side { kReading, kWriting };

// A failed system call inside a file operation: its errno, taken right after
// the call, and its side. The tree walks throw it; the file manager catches
// it at the operation's top and turns it into the Error of that operation.
struct PosixFailure {
  int err;
  Side side;
};

// Throw PosixFailure{err, side}, and PosixFailure{errno, side}.
[[noreturn]] void throwFailure(Side side, int err);
[[noreturn]] void throwErrno(Side side);

// The operations of the file manager that fail with an Error.
enum class FileOperation { kCopy, kMove, kReplace, kRemove };

// The Error of `operation` on `item` failing with the Linux errno
// `linuxErrno` on `side` (see above). `destination` is where the item was to
// be: the new item for a copy or a move, the item itself for a replace or a
// removal; the description names the folder that holds it.
Error fileOperationError(FileOperation operation, const FileURL& item, const FileURL& destination,
                         int linuxErrno, Side side = Side::kWriting);

// An error of the POSIX domain with the macOS error number `macErrno` and no
// user info, described as "The operation couldn’t be completed. " followed
// by the C library's text (strerror) for the Linux errno of that meaning, or
// macOS's own text for the numbers that Linux lacks (93 is "Attribute not
// found").
Error posixDomainError(int macErrno);

// The Linux errno `linuxErrno` in macOS numbering:
// - 1 to 34 are the same on both, except EAGAIN (11 here, 35 there);
// - ENODATA (61), which Linux gives for a missing attribute, is ENOATTR (93);
// - ENOTSUP/EOPNOTSUPP (95) is ENOTSUP (45);
// - every other errno that macOS also has gets macOS's number (ELOOP 62,
//   ENAMETOOLONG 63, ENOTEMPTY 66, EDQUOT 69, ENOSYS 78, EDEADLK 11, the
//   network errors, …; the table is in posix_error.cpp);
// - an errno that macOS lacks (EMEDIUMTYPE, EUCLEAN, …) becomes EIO (5).
// 0 stays 0.
int macErrnoFromLinux(int linuxErrno);

// The C library's text of the Linux errno `linuxErrno` (strerror, but safe
// to call from any thread), for example "No space left on device".
std::string errnoDescription(int linuxErrno);

}  // namespace morvel::linux_platform
