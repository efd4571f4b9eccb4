// File primitives of the simulated Mac (private to platform/linux and its
// tests): the file manager, extended attributes, UUIDs and POSIX errors.
//
// Errors of the file manager. Every failing operation throws morvel::Error in
// the style of NSFileManager's errors:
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
//                folder that holds the target, then strerror of the errno).
//   userInfo     "NSFilePath": the path of the item named first;
//                "NSUnderlyingError": "NSPOSIXErrorDomain <n>", n the errno
//                in macOS numbering (macErrnoFromLinux).
//
// Fault hook, for end-to-end fault tests. Each factory reads the environment
// variable MORVEL_SETUP_FAULTS once, when it is called: a comma-separated
// list of names (blanks around a name are ignored, unknown names too).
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
//                         is exact)
//   replace-without-exchange   replaceItem behaves as on a kernel or file
//                         system without RENAME_EXCHANGE (its fallback)
//   move-without-noreplace     moveItem behaves as without RENAME_NOREPLACE
//                         (check, then rename)
// The faulty Errors are built exactly as a real EIO (ENOSPC) failure of that
// operation would be.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/extended_attributes.h"
#include "platform/file_manager.h"
#include "platform/uuid_source.h"

namespace morvel::linux_platform {

// NSFileManager's file operations on real files (see platform/file_manager.h
// for the contract). Notes on this implementation:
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
//   renames.
// - removeItem removes a folder's contents with unlinkat, never following a
//   link.
std::unique_ptr<FileManager> makeFileManager();
// removexattr(2) with macOS names and numbers: the macOS attribute N is
// user.N here; options bit 1 (XATTR_NOFOLLOW) uses lremovexattr, other bits
// are ignored; failures return macErrnoFromLinux(errno).
std::unique_ptr<ExtendedAttributes> makeExtendedAttributes();
// Version 4 UUIDs from getrandom(2).
std::unique_ptr<UUIDSource> makeUUIDSource();
// posixError(code): code is a macOS error number; the description is
// "The operation couldn’t be completed. " followed by the C library's text
// (strerror) for the Linux errno of that meaning, or macOS's own text for
// the numbers that Linux lacks (93 is "Attribute not found").
std::unique_ptr<Errors> makeErrors();

// The Linux errno `linuxErrno` in macOS numbering:
// - 1 to 34 are the same on both, except EAGAIN (11 here, 35 there);
// - ENODATA (61), which Linux gives for a missing attribute, is ENOATTR (93);
// - ENOTSUP/EOPNOTSUPP (95) is ENOTSUP (45);
// - every other errno that macOS also has gets macOS's number (ELOOP 62,
//   ENAMETOOLONG 63, ENOTEMPTY 66, EDQUOT 69, ENOSYS 78, EDEADLK 11, the
//   network errors, …; the table is in files.cpp);
// - an errno that macOS lacks (EMEDIUMTYPE, EUCLEAN, …) becomes EIO (5).
// 0 stays 0.
int macErrnoFromLinux(int linuxErrno);

// The C library's text of the Linux errno `linuxErrno` (strerror, but safe
// to call from any thread), for example "No space left on device".
std::string errnoDescription(int linuxErrno);

// The names listed in MORVEL_SETUP_FAULTS now, blanks trimmed, empty names
// dropped; none when it is unset.
std::vector<std::string> faultsFromEnvironment();

}  // namespace morvel::linux_platform
