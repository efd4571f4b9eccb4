// The copying of extended attributes, for the tree copy of the file manager.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace morvel::linux_platform {

// The three calls of one attribute copy, bound to its source and target and
// shaped like flistxattr, fgetxattr and fsetxattr (-1 with errno on
// failure), so that a test can wrap what a file system answers.
struct AttributeCalls {
  std::function<ssize_t(char* list, std::size_t size)> list;
  std::function<ssize_t(const char* name, void* value, std::size_t size)> get;
  std::function<int(const char* name, const void* value, std::size_t size)> set;
};

// The calls between two open files, or between two paths without following
// a final link.
AttributeCalls attributeCalls(int from, int to);
AttributeCalls attributeCallsOfPaths(const std::string& from, const std::string& to);

// Copies every attribute through `calls`, as copyAttributes does.
void copyAttributesThrough(const AttributeCalls& calls);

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
