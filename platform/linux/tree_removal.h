// The tree removal behind the file manager's removeItem.
#pragma once

#include <string>

namespace morvel::linux_platform {

// Removes the item at `path` and everything inside it, never following a
// link: a folder's contents with unlinkat through open folders, at most
// kMaxWalkDepth levels below the top (ENAMETOOLONG deeper). Entries that
// vanish meanwhile are passed by; a folder that fills up meanwhile is read
// again, a few times. Throws PosixFailure, always on the writing side.
void removeTree(const std::string& path);

}  // namespace morvel::linux_platform
