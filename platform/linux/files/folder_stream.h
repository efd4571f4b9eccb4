// Open folders for the tree walks of the file manager (the copy and the
// removal), which work on open folders with the *at calls so that a folder
// renamed or replaced during the walk is not followed elsewhere.
#pragma once

#include <dirent.h>

#include <cstddef>

#include "platform/linux/files/posix_error.h"
#include "platform/linux/files/unique_fd.h"

namespace morvel::linux_platform {

// How many folders below the top a walk goes before it gives up (with
// ENAMETOOLONG): a walk keeps one open folder per level, so this bounds the
// descriptors and memory it takes.
inline constexpr std::size_t kMaxWalkDepth = 256;

// The folder `name` in the open folder `parent` (AT_FDCWD: `name` is a
// path), opened without following a final symbolic link. Throws
// PosixFailure on `side`.
UniqueFd openFolder(int parent, const char* name, Side side);

// An open folder read one entry at a time.
class FolderStream {
 public:
  // Takes `folder` (an open folder) on success; throws PosixFailure on
  // `side` otherwise.
  FolderStream(UniqueFd folder, Side side);
  FolderStream(FolderStream&& other) noexcept;
  FolderStream& operator=(FolderStream&&) = delete;
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;
  ~FolderStream();

  // The folder's descriptor, owned by the stream.
  int fd() const;
  // The next entry other than "." and "..", or null at the end. Throws
  // PosixFailure on `side` when the folder can't be read.
  const dirent* next(Side side);
  // Reads the folder again from its start.
  void rewind();

 private:
  DIR* dir_;
};

}  // namespace morvel::linux_platform
