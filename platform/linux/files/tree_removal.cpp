/*
 * Removes a tree depth first without recursion: a stack holds one open folder per level, and each
 * round takes the next entry of the deepest one. Other entries are unlinked at once, subfolders
 * are pushed, and a folder with nothing left to read is removed through its parent's descriptor
 * and popped. The parent's stream then goes on where it stopped.
 */
#include "platform/linux/files/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/linux/files/folder_stream.h"
#include "platform/linux/files/posix_error.h"

namespace morvel::linux_platform {

void removeTree(const std::string& path, const RemovalCalls& calls) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throwErrno(Side::kWriting);
  if (!S_ISDIR(st.st_mode)) {
    if (calls.unlinkAt(AT_FDCWD, path.c_str(), 0) != 0) throwErrno(Side::kWriting);
    return;
  }
  struct Level {
    FolderStream folder;
    std::string name;  // in the folder above; for the top, its path
    int passes;
  };
  std::vector<Level> levels;
  levels.push_back(Level{
      FolderStream(openFolder(AT_FDCWD, path.c_str(), Side::kWriting), Side::kWriting), path, 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    const int parent = levels.size() > 1 ? levels[levels.size() - 2].folder.fd() : AT_FDCWD;
    const dirent* entry = level.folder.next(Side::kWriting);
    if (entry == nullptr) {
      if (calls.unlinkAt(parent, level.name.c_str(), AT_REMOVEDIR) == 0) {
        levels.pop_back();
        continue;
      }
      // Something was added meanwhile: read the folder again, a few times.
      if ((errno == ENOTEMPTY || errno == EEXIST) && ++level.passes < 3) {
        // The count goes 1, 2, 3, so a folder is reread at most twice and the third refusal
        // throws.
        level.folder.rewind();
        continue;
      }
      throwErrno(Side::kWriting);
    }
    const int folder = level.folder.fd();
    const unsigned char type = calls.entryType(*entry);
    bool isFolder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat entryStatus {};
      if (::fstatat(folder, entry->d_name, &entryStatus, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        throwErrno(Side::kWriting);
      }
      isFolder = S_ISDIR(entryStatus.st_mode);
    }
    if (!isFolder) {
      if (calls.unlinkAt(folder, entry->d_name, 0) != 0 && errno != ENOENT) {
        throwErrno(Side::kWriting);
      }
      continue;
    }
    // With only the top open the size is 1, so a folder kMaxWalkDepth levels down is still entered
    // and one below it is refused.
    if (levels.size() > kMaxWalkDepth) throwFailure(Side::kWriting, ENAMETOOLONG);
    // Copied because the entry belongs to the stream, while the name is needed again for the final
    // unlinkat.
    std::string name = entry->d_name;
    FolderStream inner(openFolder(folder, name.c_str(), Side::kWriting), Side::kWriting);
    levels.push_back(Level{std::move(inner), std::move(name), 0});
  }
}

}  // namespace morvel::linux_platform
