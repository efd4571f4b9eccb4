// The file manager of the simulated Mac: NSFileManager's copy, move,
// replace, remove and existence test on real files (see files.h).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/files.h"

namespace morvel::linux_platform {

namespace {

constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// Cocoa error codes (NSFileNoSuchFileError, NSFileReadUnknownError, ...).
constexpr long kNoSuchFile = 4;
constexpr long kReadUnknown = 256;
constexpr long kReadNoPermission = 257;
constexpr long kReadInvalidFileName = 258;
constexpr long kWriteUnknown = 512;
constexpr long kWriteNoPermission = 513;
constexpr long kWriteInvalidFileName = 514;
constexpr long kWriteFileExists = 516;
constexpr long kWriteOutOfSpace = 640;
constexpr long kWriteVolumeReadOnly = 642;

// How many folders below the top a walk goes before it gives up.
constexpr std::size_t kMaxDepth = 256;
// The buffer of the read/write copy loop.
constexpr std::size_t kBufferSize = 128 * 1024;
// The most that one copy_file_range call is asked for.
constexpr std::size_t kRangeChunk = std::size_t{1} << 30;

// The side of a copy on which a system call failed.
enum class Side { kReading, kWriting };

// A failed system call inside an operation: its errno, taken right after the
// call, and its side. Caught at the operation's top and turned into an Error.
struct Failure {
  int err;
  Side side;
};

[[noreturn]] void fail(Side side, int err) { throw Failure{err, side}; }
[[noreturn]] void failWithErrno(Side side) { throw Failure{errno, side}; }

long cocoaCode(int err, Side side) {
  const bool reading = side == Side::kReading;
  switch (err) {
    case ENOENT:
      return kNoSuchFile;
    case EEXIST:
    case ENOTEMPTY:
      return kWriteFileExists;
    case ENOSPC:
    case EDQUOT:
      return kWriteOutOfSpace;
    case EROFS:
      return kWriteVolumeReadOnly;
    case EACCES:
    case EPERM:
      return reading ? kReadNoPermission : kWriteNoPermission;
    case ENAMETOOLONG:
      return reading ? kReadInvalidFileName : kWriteInvalidFileName;
    default:
      return reading ? kReadUnknown : kWriteUnknown;
  }
}

// The last path component ("/" for the root).
std::string lastComponent(const std::string& path) {
  std::string_view rest(path);
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  if (rest == "/") return "/";
  const auto slash = rest.find_last_of('/');
  return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

// “<item>” couldn’t be <verb> “<folder that holds target>”: <why>.
Error fileError(const std::string& item, const char* verb, const std::string& target, int err,
                Side side) {
  const std::string folder = lastComponent(FileURL(target).deletingLastPathComponent().path());
  std::string description = "“" + lastComponent(item) + "” couldn’t be " + verb + " “" + folder +
                            "”: " + errnoDescription(err) + ".";
  return Error(kCocoaErrorDomain, cocoaCode(err, side), std::move(description),
               {{"NSFilePath", item},
                {"NSUnderlyingError",
                 std::string(kPOSIXErrorDomain) + " " + std::to_string(macErrnoFromLinux(err))}});
}

Error copyError(const FileURL& from, const FileURL& to, int err, Side side) {
  return fileError(from.path(), "copied to", to.path(), err, side);
}
Error moveError(const FileURL& from, const FileURL& to, int err) {
  return fileError(from.path(), "moved to", to.path(), err, Side::kWriting);
}
Error replaceError(const FileURL& original, int err) {
  return fileError(original.path(), "replaced in", original.path(), err, Side::kWriting);
}
Error removeError(const FileURL& url, int err) {
  return fileError(url.path(), "removed from", url.path(), err, Side::kWriting);
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// An open folder stream.
class Dir {
 public:
  // Takes `fd` (an open folder) on success; fails on the given side.
  Dir(Fd fd, Side side) : dir_(::fdopendir(fd.get())) {
    if (dir_ == nullptr) failWithErrno(side);
    fd.release();
  }
  Dir(Dir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  Dir& operator=(Dir&&) = delete;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  int fd() const { return ::dirfd(dir_); }
  // The next entry other than "." and "..", or null at the end.
  const dirent* next(Side side) {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) failWithErrno(side);
        return nullptr;
      }
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        return entry;
      }
    }
  }
  void rewind() { ::rewinddir(dir_); }

 private:
  DIR* dir_;
};

Fd openFolder(int parent, const char* name, Side side) {
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) failWithErrno(side);
  return fd;
}

bool isUserAttribute(const char* name) { return std::strncmp(name, "user.", 5) == 0; }

// Copies every extended attribute through three calls shaped like
// flistxattr, fgetxattr and fsetxattr with the object already bound.
// Attributes outside user.* that the kernel refuses to set here are skipped.
template <class List, class Get, class Set>
void copyAttributes(List list, Get get, Set set) {
  std::vector<char> names;
  for (;;) {
    ssize_t size = list(nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return;  // the source file system has none
      failWithErrno(Side::kReading);
    }
    if (size == 0) return;
    names.resize(static_cast<std::size_t>(size));
    size = list(names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno != ERANGE) failWithErrno(Side::kReading);  // ERANGE: the list grew
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    ssize_t size = 0;
    for (;;) {
      size = get(name, nullptr, 0);
      if (size >= 0) {
        value.resize(static_cast<std::size_t>(size));
        size = get(name, value.data(), value.size());
      }
      if (size >= 0 || errno != ERANGE) break;  // ERANGE: the value grew
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      failWithErrno(Side::kReading);
    }
    if (set(name, value.data(), static_cast<std::size_t>(size)) != 0) {
      const int err = errno;
      if (!isUserAttribute(name) && (err == EPERM || err == EACCES || err == ENOTSUP)) continue;
      fail(Side::kWriting, err);
    }
  }
}

void copyAttributesOfFd(int from, int to) {
  copyAttributes([from](char* list, std::size_t size) { return ::flistxattr(from, list, size); },
                 [from](const char* name, void* value, std::size_t size) {
                   return ::fgetxattr(from, name, value, size);
                 },
                 [to](const char* name, const void* value, std::size_t size) {
                   return ::fsetxattr(to, name, value, size, 0);
                 });
}

// For a link or a special file, which cannot be opened for this.
void copyAttributesOfPath(const std::string& from, const std::string& to) {
  copyAttributes(
      [&from](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); },
      [&from](const char* name, void* value, std::size_t size) {
        return ::lgetxattr(from.c_str(), name, value, size);
      },
      [&to](const char* name, const void* value, std::size_t size) {
        return ::lsetxattr(to.c_str(), name, value, size, 0);
      });
}

// One call of copyItem. The walk works on open folders (the *at calls); the
// paths are kept beside it for the attribute calls of links and special
// files only.
class Copier {
 public:
  // `budget`: bytes of file data the copy may write before failing with
  // ENOSPC (fault hook); none for no limit.
  explicit Copier(std::optional<std::uint64_t> budget) : budget_(budget) {}

  void copy(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) failWithErrno(Side::kReading);
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) fail(Side::kWriting, EEXIST);
    if (S_ISDIR(st.st_mode)) {
      refuseCopyIntoItself(st, to);
      sourcePath_ = from;
      targetPath_ = to;
      copyTree(from.c_str(), to.c_str(), st);
    } else {
      copyNonFolder(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), st);
    }
  }

 private:
  // A folder being copied: its open source stream and target, the source's
  // status taken before it was read, and the lengths of the paths before it.
  struct Level {
    Dir source;
    Fd target;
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
    Fd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t step = 0; folder.valid() && step < 4096; ++step) {
      struct stat st {};
      if (::fstat(folder.get(), &st) != 0) return;
      if (st.st_dev == source.st_dev && st.st_ino == source.st_ino) fail(Side::kWriting, EINVAL);
      Fd up(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat upStatus {};
      if (!up.valid() || ::fstat(up.get(), &upStatus) != 0) return;
      if (upStatus.st_dev == st.st_dev && upStatus.st_ino == st.st_ino) return;  // the root
      folder = std::move(up);
    }
  }

  void copyTree(const char* from, const char* to, const struct stat& top) {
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
        failWithErrno(Side::kReading);
      }
      if (S_ISDIR(st.st_mode)) {
        if (levels.size() > kMaxDepth) fail(Side::kReading, ENAMETOOLONG);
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
    Fd source = openFolder(sourceParent, sourceName, Side::kReading);
    if (::mkdirat(targetParent, targetName, 0700) != 0) failWithErrno(Side::kWriting);
    Fd target = openFolder(targetParent, targetName, Side::kWriting);
    Dir stream(std::move(source), Side::kReading);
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
    copyAttributesOfFd(level.source.fd(), level.target.get());
    if (::fchmod(level.target.get(), level.status.st_mode & 07777) != 0) {
      failWithErrno(Side::kWriting);
    }
    struct timespec times[2];
    if (::futimens(level.target.get(), timesOf(level.status, times)) != 0) {
      failWithErrno(Side::kWriting);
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
        if (n < 0) failWithErrno(Side::kReading);
        if (static_cast<std::size_t>(n) < target.size()) {
          target.resize(static_cast<std::size_t>(n));
          break;
        }
        target.resize(target.size() * 2);  // the link changed meanwhile
      }
      if (::symlinkat(target.c_str(), targetParent, targetName) != 0) {
        failWithErrno(Side::kWriting);
      }
    } else {  // a fifo, socket or device node
      if (::mknodat(targetParent, targetName, st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) {
        failWithErrno(Side::kWriting);
      }
    }
    copyAttributesOfPath(pathOf(sourcePath_, sourceParent, sourceName),
                         pathOf(targetPath_, targetParent, targetName));
    if (!S_ISLNK(st.st_mode) && ::fchmodat(targetParent, targetName, st.st_mode & 07777, 0) != 0) {
      failWithErrno(Side::kWriting);
    }
    struct timespec times[2];
    if (::utimensat(targetParent, targetName, timesOf(st, times), AT_SYMLINK_NOFOLLOW) != 0) {
      failWithErrno(Side::kWriting);
    }
  }

  void copyFile(int sourceParent, const char* sourceName, int targetParent,
                const char* targetName) {
    Fd source(::openat(sourceParent, sourceName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!source.valid()) failWithErrno(Side::kReading);
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) failWithErrno(Side::kReading);
    Fd target(::openat(targetParent, targetName,
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!target.valid()) failWithErrno(Side::kWriting);
    copyData(source.get(), target.get(), st.st_size);
    copyAttributesOfFd(source.get(), target.get());
    if (::fchmod(target.get(), st.st_mode & 07777) != 0) failWithErrno(Side::kWriting);
    struct timespec times[2];
    if (::futimens(target.get(), timesOf(st, times)) != 0) failWithErrno(Side::kWriting);
    if (::close(target.release()) != 0 && errno != EINTR) failWithErrno(Side::kWriting);
  }

  // A reflink where the file system can make one (any failure just means
  // none, and a file system that has none is not asked again), else
  // copy_file_range, else read and write.
  void copyData(int source, int target, off_t size) {
    if (size == 0) return;
    if (!budget_ && reflinks_) {
      if (::ioctl(target, FICLONE, source) == 0) return;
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
      const ssize_t n = ::copy_file_range(source, &in, target, &out, wanted, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
          return false;
        }
        failWithErrno(Side::kWriting);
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
        failWithErrno(Side::kReading);
      }
      if (n == 0) return;
      std::size_t written = 0;
      while (written < static_cast<std::size_t>(n)) {
        const ssize_t w =
            ::pwrite(target, buffer_.data() + written, static_cast<std::size_t>(n) - written,
                     offset + static_cast<off_t>(written));
        if (w < 0) {
          if (errno == EINTR) continue;
          failWithErrno(Side::kWriting);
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
      if (n < 0) failWithErrno(Side::kReading);
      if (n == 0) return 0;
      fail(Side::kWriting, ENOSPC);
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *budget_));
  }

  void spend(std::size_t bytes) {
    if (budget_) *budget_ -= std::min<std::uint64_t>(bytes, *budget_);
  }

  std::optional<std::uint64_t> budget_;
  bool reflinks_ = true;  // false once the file system has refused one
  std::vector<char> buffer_;
  std::string sourcePath_;  // the folder being read, when copying a folder
  std::string targetPath_;  // the folder being written
};

// Removes the item at `path` and everything inside it, never following a
// link. Throws Failure.
void removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) failWithErrno(Side::kWriting);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) failWithErrno(Side::kWriting);
    return;
  }
  struct Level {
    Dir folder;
    std::string name;  // in the folder above; for the top, its path
    int passes;
  };
  std::vector<Level> levels;
  levels.push_back(
      Level{Dir(openFolder(AT_FDCWD, path.c_str(), Side::kWriting), Side::kWriting), path, 0});
  while (!levels.empty()) {
    Level& level = levels.back();
    const int parent = levels.size() > 1 ? levels[levels.size() - 2].folder.fd() : AT_FDCWD;
    const dirent* entry = level.folder.next(Side::kWriting);
    if (entry == nullptr) {
      if (::unlinkat(parent, level.name.c_str(), AT_REMOVEDIR) == 0) {
        levels.pop_back();
        continue;
      }
      // Something was added meanwhile: read the folder again, a few times.
      if ((errno == ENOTEMPTY || errno == EEXIST) && ++level.passes < 3) {
        level.folder.rewind();
        continue;
      }
      failWithErrno(Side::kWriting);
    }
    const int folder = level.folder.fd();
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat entryStatus {};
      if (::fstatat(folder, entry->d_name, &entryStatus, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        failWithErrno(Side::kWriting);
      }
      isFolder = S_ISDIR(entryStatus.st_mode);
    }
    if (!isFolder) {
      if (::unlinkat(folder, entry->d_name, 0) != 0 && errno != ENOENT) {
        failWithErrno(Side::kWriting);
      }
      continue;
    }
    if (levels.size() > kMaxDepth) fail(Side::kWriting, ENAMETOOLONG);
    std::string name = entry->d_name;
    Dir inner(openFolder(folder, name.c_str(), Side::kWriting), Side::kWriting);
    levels.push_back(Level{std::move(inner), std::move(name), 0});
  }
}

// renameat2(RENAME_NOREPLACE), or check-then-rename where the flag is not
// supported (or `useFlag` is false). Returns 0 or the errno.
int renameWithoutReplacing(const std::string& from, const std::string& to, bool useFlag) {
  if (useFlag) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  }
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The fault hook's settings (see files.h).
struct Faults {
  bool copy = false;
  bool move = false;
  bool replace = false;
  bool remove = false;
  bool fileExists = false;
  bool noExchange = false;
  bool noNoReplace = false;
  std::optional<std::uint64_t> copyBudget;

  static Faults fromEnvironment() {
    static constexpr std::string_view kEnospcAfter = "copy-enospc-after:";
    Faults faults;
    const std::map<std::string_view, bool Faults::*> flags = {
        {"copy", &Faults::copy},
        {"move", &Faults::move},
        {"replace", &Faults::replace},
        {"remove", &Faults::remove},
        {"fileExists", &Faults::fileExists},
        {"replace-without-exchange", &Faults::noExchange},
        {"move-without-noreplace", &Faults::noNoReplace}};
    for (const std::string& name : faultsFromEnvironment()) {
      if (const auto flag = flags.find(name); flag != flags.end()) {
        faults.*(flag->second) = true;
      } else if (std::string_view(name).substr(0, kEnospcAfter.size()) == kEnospcAfter) {
        std::uint64_t bytes = 0;
        const char* first = name.data() + kEnospcAfter.size();
        const char* last = name.data() + name.size();
        const auto [end, error] = std::from_chars(first, last, bytes);
        if (error == std::errc() && end == last && first != last) faults.copyBudget = bytes;
      }
    }
    return faults;
  }
};

class LinuxFileManager final : public FileManager {
 public:
  explicit LinuxFileManager(Faults faults) : faults_(faults) {}

  void copyItem(const FileURL& from, const FileURL& to) override {
    if (faults_.copy) throw copyError(from, to, EIO, Side::kWriting);
    try {
      Copier(faults_.copyBudget).copy(from.path(), to.path());
    } catch (const Failure& failure) {
      throw copyError(from, to, failure.err, failure.side);
    }
  }

  void moveItem(const FileURL& from, const FileURL& to) override {
    if (faults_.move) throw moveError(from, to, EIO);
    if (const int err = renameWithoutReplacing(from.path(), to.path(), !faults_.noNoReplace)) {
      throw moveError(from, to, err);
    }
  }

  FileURL replaceItem(const FileURL& original, const FileURL& replacement) override {
    if (faults_.replace) throw replaceError(original, EIO);
    if (!faults_.noExchange) {
      if (::renameat2(AT_FDCWD, replacement.path().c_str(), AT_FDCWD, original.path().c_str(),
                      RENAME_EXCHANGE) == 0) {
        removeQuietly(replacement.path());  // the old item, now at `replacement`
        return original;
      }
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        throw replaceError(original, errno);
      }
    }
    return replaceByRenames(original, replacement);
  }

  void removeItem(const FileURL& url) override {
    if (faults_.remove) throw removeError(url, EIO);
    try {
      removeTree(url.path());
    } catch (const Failure& failure) {
      throw removeError(url, failure.err);
    }
  }

  bool fileExists(const std::string& path) override {
    if (faults_.fileExists) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

 private:
  static void removeQuietly(const std::string& path) {
    try {
      removeTree(path);
    } catch (const Failure&) {
      // The replace itself has succeeded; what is left is the caller's.
    }
  }

  // Without an exchange: the original goes to a hidden unique name beside
  // it, the replacement takes its place (else the original comes back),
  // then the old item is removed.
  FileURL replaceByRenames(const FileURL& original, const FileURL& replacement) {
    const FileURL aside = original.deletingLastPathComponent().appendingPathComponent(
        ".morvel-replaced-" + uuids_->uuidString());
    if (const int err =
            renameWithoutReplacing(original.path(), aside.path(), !faults_.noNoReplace)) {
      throw replaceError(original, err);
    }
    if (::rename(replacement.path().c_str(), original.path().c_str()) != 0) {
      const int err = errno;
      ::rename(aside.path().c_str(), original.path().c_str());
      throw replaceError(original, err);
    }
    removeQuietly(aside.path());
    return original;
  }

  Faults faults_;
  std::unique_ptr<UUIDSource> uuids_ = makeUUIDSource();
};

}  // namespace

std::unique_ptr<FileManager> makeFileManager() {
  return std::make_unique<LinuxFileManager>(Faults::fromEnvironment());
}

}  // namespace morvel::linux_platform
