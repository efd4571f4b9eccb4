// A file manager that fails the operations it is told to and forwards the
// rest, for fault tests of the whole setup.
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/linux/fault_hook.h"
#include "platform/linux/posix_error.h"

namespace morvel::linux_platform {

namespace {

class FaultyFileManager final : public FileManager {
 public:
  FaultyFileManager(std::unique_ptr<FileManager> target, std::set<FileOperation> failing,
                    bool fileExistsAnswersFalse)
      : target_(std::move(target)),
        failing_(std::move(failing)),
        fileExistsAnswersFalse_(fileExistsAnswersFalse) {}

  void copyItem(const FileURL& from, const FileURL& to) override {
    failIfNamed(FileOperation::kCopy, from, to);
    target_->copyItem(from, to);
  }

  void moveItem(const FileURL& from, const FileURL& to) override {
    failIfNamed(FileOperation::kMove, from, to);
    target_->moveItem(from, to);
  }

  FileURL replaceItem(const FileURL& original, const FileURL& replacement) override {
    failIfNamed(FileOperation::kReplace, original, original);
    return target_->replaceItem(original, replacement);
  }

  void removeItem(const FileURL& url) override {
    failIfNamed(FileOperation::kRemove, url, url);
    target_->removeItem(url);
  }

  bool fileExists(const std::string& path) override {
    return !fileExistsAnswersFalse_ && target_->fileExists(path);
  }

 private:
  // Throws what the real operation throws when a system call of it fails
  // with EIO, before anything is touched.
  void failIfNamed(FileOperation operation, const FileURL& item, const FileURL& destination) {
    if (failing_.count(operation) != 0) {
      throw fileOperationError(operation, item, destination, EIO);
    }
  }

  const std::unique_ptr<FileManager> target_;
  const std::set<FileOperation> failing_;
  const bool fileExistsAnswersFalse_;
};

}  // namespace

std::unique_ptr<FileManager> makeFaultyFileManager(std::unique_ptr<FileManager> target,
                                                   const FileFaults& faults) {
  if (faults.failing.empty() && !faults.fileExistsAnswersFalse) return target;
  return std::make_unique<FaultyFileManager>(std::move(target), faults.failing,
                                             faults.fileExistsAnswersFalse);
}

}  // namespace morvel::linux_platform
