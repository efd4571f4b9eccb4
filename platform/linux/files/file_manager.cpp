// The file manager of the simulated Mac: NSFileManager's copy, move,
// replace, remove and existence test on real files (see files.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/files/files.h"
#include "platform/linux/files/posix_error.h"
#include "platform/linux/files/rename_fallbacks.h"
#include "platform/linux/files/tree_copy.h"
#include "platform/linux/files/tree_removal.h"

namespace morvel::linux_platform {

namespace {

class LinuxFileManager final : public FileManager {
 public:
  LinuxFileManager(std::unique_ptr<UUIDSource> uuids, FileManagerOptions options)
      : options_(options), uuids_(std::move(uuids)) {}

  void copyItem(const FileURL& from, const FileURL& to) override {
    try {
      copyTree(from.path(), to.path(), options_.copyBudget);
    } catch (const PosixFailure& failure) {
      throw fileOperationError(FileOperation::kCopy, from, to, failure.err, failure.side);
    }
  }

  void moveItem(const FileURL& from, const FileURL& to) override {
    if (const int err = renameWithoutReplacing(from.path(), to.path(), options_.renameNoReplace)) {
      throw fileOperationError(FileOperation::kMove, from, to, err);
    }
  }

  FileURL replaceItem(const FileURL& original, const FileURL& replacement) override {
    if (options_.renameExchange) {
      if (::renameat2(AT_FDCWD, replacement.path().c_str(), AT_FDCWD, original.path().c_str(),
                      RENAME_EXCHANGE) == 0) {
        removeQuietly(replacement.path());  // the old item, now at `replacement`
        return original;
      }
      if (!renameFlagUnsupported(errno)) {
        throw fileOperationError(FileOperation::kReplace, original, original, errno);
      }
    }
    // Without an exchange: the original goes to a hidden unique name beside
    // it while the replacement takes its place.
    const FileURL aside = original.deletingLastPathComponent().appendingPathComponent(
        ".morvel-replaced-" + uuids_->uuidString());
    if (const int err = replaceByRenames(original.path(), replacement.path(), aside.path(),
                                         options_.renameNoReplace)) {
      throw fileOperationError(FileOperation::kReplace, original, original, err);
    }
    removeQuietly(aside.path());
    return original;
  }

  void removeItem(const FileURL& url) override {
    try {
      removeTree(url.path());
    } catch (const PosixFailure& failure) {
      throw fileOperationError(FileOperation::kRemove, url, url, failure.err);
    }
  }

  bool fileExists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

 private:
  static void removeQuietly(const std::string& path) {
    try {
      removeTree(path);
    } catch (const PosixFailure&) {
      // The replace itself has succeeded; what is left is the caller's.
    }
  }

  const FileManagerOptions options_;
  const std::unique_ptr<UUIDSource> uuids_;
};

}  // namespace

std::unique_ptr<FileManager> makeFileManager(std::unique_ptr<UUIDSource> uuids,
                                             FileManagerOptions options) {
  return std::make_unique<LinuxFileManager>(std::move(uuids), options);
}

}  // namespace morvel::linux_platform
