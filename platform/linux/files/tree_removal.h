// The tree removal behind the file manager's removeItem.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace morvel::linux_platform {

// The calls of a removal whose answers depend on the file system and on
// what else happens in the tree meanwhile, so that a test can wrap them.
struct RemovalCalls {
  // unlinkat(2), of an entry or (AT_REMOVEDIR) of an emptied folder.
  std::function<int(int folder, const char* name, int flags)> unlinkAt = ::unlinkat;
  // The type of an entry as its folder's listing gives it (d_type; some
  // file systems answer DT_UNKNOWN).
  std::function<unsigned char(const dirent& entry)> entryType = [](const dirent& entry) {
    return entry.d_type;
  };
};

// Removes the item at `path` and everything inside it, never following a
// link: a folder's contents with unlinkat through open folders, at most
// kMaxWalkDepth levels below the top (ENAMETOOLONG deeper). Entries that
// vanish meanwhile are passed by; a folder that fills up meanwhile is read
// again, a few times; an entry whose type the listing does not give is
// looked at. `calls` make the unlinks and read the types. Throws
// PosixFailure, always on the writing side.
void removeTree(const std::string& path, const RemovalCalls& calls = {});

}  // namespace morvel::linux_platform
