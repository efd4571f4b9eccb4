// The copying of extended attributes, for the tree copy of the file manager.
#pragma once

#include <string>

namespace morvel::linux_platform {

// Copy every extended attribute of one file-system object to another:
// between open files (flistxattr, fgetxattr, fsetxattr), or between paths
// without following a final link (llistxattr, ...), for links and special
// files, which can't be opened for this. A source on a file system without
// attributes has none to copy; an attribute removed while it is copied is
// skipped; attributes outside user.* that the kernel refuses to set at the
// target (trusted.* without privilege, security.* refused by a security
// module) are skipped. Throws PosixFailure: on the reading side when the
// source's attributes can't be listed or read, on the writing side when one
// can't be set.
void copyAttributes(int from, int to);
void copyAttributesOfPaths(const std::string& from, const std::string& to);

}  // namespace morvel::linux_platform
