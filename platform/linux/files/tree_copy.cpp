#include "platform/linux/files/tree_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/linux/files/attribute_copy.h"
#include "platform/linux/files/folder_stream.h"
#include "platform/linux/files/posix_error.h"
#include "platform/linux/files/unique_fd.h"
#include "platform/url.h"

namespace morvel::linux_platform {

namespace {

// The buffer of the read/write copy loop.
constexpr std::size_t kBufferSize = 128 * 1024;
// The most that one copy_file_range call is asked for.
constexpr std::size_t kRangeChunk = std::size_t{1} << 30;

// One call of copyItem. The walk works on open folders (the *at calls); the
// paths are kept beside it for the attribute calls of links and special
// files only.
class Copier {
 public:
  Copier(std::optional<std::uint64_t> budget, const CopyCalls& calls)
      : budget_(budget), calls_(calls) {}

  void copy(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throwErrno(Side::kReading);
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) throwFailure(Side::kWriting, EEXIST);
    if (S_ISDIR(st.st_mode)) {
      refuseCopyIntoItself(st, to);
      sourcePath_ = from;
      targetPath_ = to;
      copyFolder(from.c_str(), to.c_str(), st);
    } else {
      copyNonFolder(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), st);
    }
  }

 private:
  // A folder being copied: its open source stream and target, the source's
  // status taken before it was read, and the lengths of the paths before it.
  struct Level {
    FolderStream source;
    UniqueFd target;
    struct stat status;
    std::size_t sourcePathLength;
    std::size_t targetPathLength;
  };

  static struct timespec const* timesOf(const struct stat& st, struct timespec (&times)[2]) {
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
    return times;
  }

  // A folder must not be copied to a place inside itself.
  static void refuseCopyIntoItself(const struct stat& source, const std::string& to) {
    const std::string parent = FileURL(to).deletingLastPathComponent().path();
    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t step = 0; folder.valid() && step < 4096; ++step) {
      struct stat st {};
      if (::fstat(folder.get(), &st) != 0) return;
      if (st.st_dev == source.st_dev && st.st_ino == source.st_ino)
        throwFailure(Side::kWriting, EINVAL);
      UniqueFd up(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat upStatus {};
      if (!up.valid() || ::fstat(up.get(), &upStatus) != 0) return;
      if (upStatus.st_dev == st.st_dev && upStatus.st_ino == st.st_ino) return;  // the root
      folder = std::move(up);
    }
  }

  void copyFolder(const char* from, const char* to, const struct stat& top) {
    std::vector<Level> levels;
    enter(levels, AT_FDCWD, from, AT_FDCWD, to, top);
    while (!levels.empty()) {
      Level& level = levels.back();
      const dirent* entry = level.source.next(Side::kReading);
      if (entry == nullptr) {
        finishFolder(level);
        sourcePath_.resize(level.sourcePathLength);
        targetPath_.resize(level.targetPathLength);
        levels.pop_back();
        continue;
      }
      const int sourceFolder = level.source.fd();
      const int targetFolder = level.target.get();
      struct stat st {};
      if (::fstatat(sourceFolder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno(Side::kReading);
      }
      if (S_ISDIR(st.st_mode)) {
        if (levels.size() > kMaxWalkDepth) throwFailure(Side::kReading, ENAMETOOLONG);
        enter(levels, sourceFolder, entry->d_name, targetFolder, entry->d_name, st);
      } else {
        copyNonFolder(sourceFolder, entry->d_name, targetFolder, entry->d_name, st);
      }
    }
  }

  // Opens the source folder, makes the target folder (owner-only until its
  // contents are in) and starts reading. `levels.back()` may move.
  void enter(std::vector<Level>& levels, int sourceParent, const char* sourceName, int targetParent,
             const char* targetName, const struct stat& st) {
    UniqueFd source = openFolder(sourceParent, sourceName, Side::kReading);
    if (::mkdirat(targetParent, targetName, 0700) != 0) throwErrno(Side::kWriting);
    UniqueFd target = openFolder(targetParent, targetName, Side::kWriting);
    FolderStream stream(std::move(source), Side::kReading);
    const std::size_t sourceLength = sourcePath_.size();
    const std::size_t targetLength = targetPath_.size();
    if (sourceParent != AT_FDCWD) {
      (sourcePath_ += '/') += sourceName;
      (targetPath_ += '/') += targetName;
    }
    levels.push_back(Level{std::move(stream), std::move(target), st, sourceLength, targetLength});
  }

  // Attributes, then permissions, then times: each step could stop the one
  // before it (a read-only folder refuses attributes; writing changes times).
  static void finishFolder(const Level& level) {
    copyAttributes(level.source.fd(), level.target.get());
    if (::fchmod(level.target.get(), level.status.st_mode & 07777) != 0) {
      throwErrno(Side::kWriting);
    }
    struct timespec times[2];
    if (::futimens(level.target.get(), timesOf(level.status, times)) != 0) {
      throwErrno(Side::kWriting);
    }
  }

  std::string pathOf(const std::string& folderPath, int parent, const char* name) const {
    return parent == AT_FDCWD ? std::string(name) : folderPath + "/" + name;
  }

  void copyNonFolder(int sourceParent, const char* sourceName, int targetParent,
                     const char* targetName, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
      copyFile(sourceParent, sourceName, targetParent, targetName);
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
      for (;;) {
        const ssize_t n = ::readlinkat(sourceParent, sourceName, target.data(), target.size());
        if (n < 0) throwErrno(Side::kReading);
        if (static_cast<std::size_t>(n) < target.size()) {
          target.resize(static_cast<std::size_t>(n));
          break;
        }
        target.resize(target.size() * 2);  // the link changed meanwhile
      }
      if (::symlinkat(target.c_str(), targetParent, targetName) != 0) {
        throwErrno(Side::kWriting);
      }
    } else {  // a fifo, socket or device node
      if (::mknodat(targetParent, targetName, st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) {
        throwErrno(Side::kWriting);
      }
    }
    copyAttributesOfPaths(pathOf(sourcePath_, sourceParent, sourceName),
                          pathOf(targetPath_, targetParent, targetName));
    if (!S_ISLNK(st.st_mode) && ::fchmodat(targetParent, targetName, st.st_mode & 07777, 0) != 0) {
      throwErrno(Side::kWriting);
    }
    struct timespec times[2];
    if (::utimensat(targetParent, targetName, timesOf(st, times), AT_SYMLINK_NOFOLLOW) != 0) {
      throwErrno(Side::kWriting);
    }
  }

  void copyFile(int sourceParent, const char* sourceName, int targetParent,
                const char* targetName) {
    UniqueFd source(
        ::openat(sourceParent, sourceName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!source.valid()) throwErrno(Side::kReading);
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) throwErrno(Side::kReading);
    UniqueFd target(::openat(targetParent, targetName,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                             0600));
    if (!target.valid()) throwErrno(Side::kWriting);
    copyData(source.get(), target.get(), st.st_size);
    copyAttributes(source.get(), target.get());
    if (::fchmod(target.get(), st.st_mode & 07777) != 0) throwErrno(Side::kWriting);
    struct timespec times[2];
    if (::futimens(target.get(), timesOf(st, times)) != 0) throwErrno(Side::kWriting);
    if (target.close() != 0 && errno != EINTR) throwErrno(Side::kWriting);
  }

  // A reflink where the file system can make one (any failure just means
  // none, and a file system that has none is not asked again), else
  // copy_file_range, else read and write.
  void copyData(int source, int target, off_t size) {
    if (size == 0) return;
    if (!budget_ && reflinks_) {
      if (calls_.clone(target, source) == 0) return;
      if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL || errno == EXDEV) {
        reflinks_ = false;
      }
    }
    off_t offset = 0;
    if (copyRanges(source, target, size, offset)) return;
    readAndWrite(source, target, offset);
  }

  // Copies with copy_file_range from `offset` on; false (with `offset` at
  // what is copied) when the kernel cannot do it for these files.
  bool copyRanges(int source, int target, off_t size, off_t& offset) {
    while (offset < size) {
      const std::size_t wanted = allowance(source, offset, kRangeChunk);
      if (wanted == 0) return true;
      off_t in = offset;
      off_t out = offset;
      const ssize_t n = calls_.copyFileRange(source, &in, target, &out, wanted, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
          return false;
        }
        throwErrno(Side::kWriting);
      }
      // Some file systems answer 0 before the end: read and write the rest.
      if (n == 0) return false;
      offset += n;
      spend(static_cast<std::size_t>(n));
    }
    return true;
  }

  void readAndWrite(int source, int target, off_t offset) {
    buffer_.resize(kBufferSize);
    for (;;) {
      const std::size_t wanted = allowance(source, offset, buffer_.size());
      if (wanted == 0) return;
      const ssize_t n = ::pread(source, buffer_.data(), wanted, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        throwErrno(Side::kReading);
      }
      if (n == 0) return;
      std::size_t written = 0;
      while (written < static_cast<std::size_t>(n)) {
        const ssize_t w =
            ::pwrite(target, buffer_.data() + written, static_cast<std::size_t>(n) - written,
                     offset + static_cast<off_t>(written));
        if (w < 0) {
          if (errno == EINTR) continue;
          throwErrno(Side::kWriting);
        }
        written += static_cast<std::size_t>(w);
      }
      offset += n;
      spend(static_cast<std::size_t>(n));
    }
  }

  // How much the next write may be, at most `wanted`. Without a budget that
  // is `wanted`. With the budget spent: 0 at the end of the source, else the
  // copy fails with ENOSPC.
  std::size_t allowance(int source, off_t offset, std::size_t wanted) {
    if (!budget_) return wanted;
    if (*budget_ == 0) {
      char byte = 0;
      const ssize_t n = ::pread(source, &byte, 1, offset);
      if (n < 0) throwErrno(Side::kReading);
      if (n == 0) return 0;
      throwFailure(Side::kWriting, ENOSPC);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *budget_));
  }

  void spend(std::size_t bytes) {
    if (budget_) *budget_ -= std::min<std::uint64_t>(bytes, *budget_);
  }

  std::optional<std::uint64_t> budget_;
  const CopyCalls& calls_;
  bool reflinks_ = true;  // false once the file system has refused one
  std::vector<char> buffer_;
  std::string sourcePath_;  // the folder being read, when copying a folder
  std::string targetPath_;  // the folder being written
};

}  // namespace

int cloneFile(int target, int source) { return ::ioctl(target, FICLONE, source); }

void copyTree(const std::string& from, const std::string& to, std::optional<std::uint64_t> budget,
              const CopyCalls& calls) {
  Copier(budget, calls).copy(from, to);
}

}  // namespace morvel::linux_platform
