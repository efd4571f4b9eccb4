/*
 * Opens folders and reads them entry by entry. openFolder yields a descriptor, a FolderStream
 * takes it over, and failed opens and reads surface as PosixFailure.
 */
#include "platform/linux/files/folder_stream.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace morvel::linux_platform {

UniqueFd openFolder(int parent, const char* name, Side side) {
  UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) throwErrno(side);
  return fd;
}

FolderStream::FolderStream(UniqueFd folder, Side side) : dir_(::fdopendir(folder.get())) {
  // fdopendir takes the descriptor only when it succeeds; on failure `folder` still owns it and
  // closes it as the exception leaves.
  if (dir_ == nullptr) throwErrno(side);
  folder.release();  // closedir closes it now
}

FolderStream::FolderStream(FolderStream&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)) {}

FolderStream::~FolderStream() {
  if (dir_ != nullptr) ::closedir(dir_);
}

int FolderStream::fd() const { return ::dirfd(dir_); }

const dirent* FolderStream::next(Side side) {
  for (;;) {
    // readdir returns null both at the end and on an error, and only an error sets errno, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      if (errno != 0) throwErrno(side);
      return nullptr;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      return entry;
    }
  }
}

void FolderStream::rewind() { ::rewinddir(dir_); }

}  // namespace morvel::linux_platform
