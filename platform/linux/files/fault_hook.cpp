// The fault hook of the simulated Mac (fault_hook.h): its parse, and the
// wrappers that fail what it names and forward the rest.
#include "platform/linux/files/fault_hook.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/linux/files/posix_error.h"

namespace morvel::linux_platform {

namespace {

constexpr std::string_view kRemoveXattrPrefix = "removexattr:";
constexpr std::string_view kEnospcAfterPrefix = "copy-enospc-after:";

struct FailingOperation {
  std::string_view name;
  FileOperation operation;
};
constexpr FailingOperation kFailingOperations[] = {
    {"copy", FileOperation::kCopy},
    {"move", FileOperation::kMove},
    {"replace", FileOperation::kReplace},
    {"remove", FileOperation::kRemove},
};

std::string_view trimmed(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Applies the one fault `name` (trimmed, not empty); unknown names change
// nothing.
void apply(std::string_view name, FaultHook& hook) {
  for (const auto& [text, operation] : kFailingOperations) {
    if (name == text) {
      hook.faults.failing.insert(operation);
      return;
    }
  }
  if (name == "fileExists") {
    hook.faults.fileExistsAnswersFalse = true;
  } else if (name == "replace-without-exchange") {
    hook.fileManager.renameExchange = false;
  } else if (name == "move-without-noreplace") {
    hook.fileManager.renameNoReplace = false;
  } else if (startsWith(name, kRemoveXattrPrefix)) {
    hook.faults.failingAttributeRemovals.emplace(name.substr(kRemoveXattrPrefix.size()));
  } else if (startsWith(name, kEnospcAfterPrefix)) {
    const std::string_view number = name.substr(kEnospcAfterPrefix.size());
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), bytes);
    if (error == std::errc() && end == number.data() + number.size() && !number.empty()) {
      hook.fileManager.copyBudget = bytes;
    }
  }
}

class FaultyFileManager final : public FileManagerWrapper {
 public:
  FaultyFileManager(std::unique_ptr<FileManager> target, const FileFaults& faults)
      : FileManagerWrapper(std::move(target)),
        failing_(faults.failing),
        fileExistsAnswersFalse_(faults.fileExistsAnswersFalse) {}

  void copyItem(const FileURL& from, const FileURL& to) override {
    failIfNamed(FileOperation::kCopy, from, to);
    FileManagerWrapper::copyItem(from, to);
  }

  void moveItem(const FileURL& from, const FileURL& to) override {
    failIfNamed(FileOperation::kMove, from, to);
    FileManagerWrapper::moveItem(from, to);
  }

  FileURL replaceItem(const FileURL& original, const FileURL& replacement) override {
    failIfNamed(FileOperation::kReplace, original, original);
    return FileManagerWrapper::replaceItem(original, replacement);
  }

  void removeItem(const FileURL& url) override {
    failIfNamed(FileOperation::kRemove, url, url);
    FileManagerWrapper::removeItem(url);
  }

  bool fileExists(const std::string& path) override {
    return !fileExistsAnswersFalse_ && FileManagerWrapper::fileExists(path);
  }

 private:
  // Throws what the real operation throws when a system call of it fails
  // with EIO, before anything is touched.
  void failIfNamed(FileOperation operation, const FileURL& item, const FileURL& destination) {
    if (failing_.count(operation) != 0) {
      throw fileOperationError(operation, item, destination, EIO);
    }
  }

  const std::set<FileOperation> failing_;
  const bool fileExistsAnswersFalse_;
};

class FaultyExtendedAttributes final : public ExtendedAttributesWrapper {
 public:
  FaultyExtendedAttributes(std::unique_ptr<ExtendedAttributes> target, const FileFaults& faults)
      : ExtendedAttributesWrapper(std::move(target)),
        failingNames_(faults.failingAttributeRemovals) {}

  int removeAttribute(const std::string& path, const std::string& name, int options) override {
    if (failingNames_.count(name) != 0) return macErrnoFromLinux(EIO);
    return ExtendedAttributesWrapper::removeAttribute(path, name, options);
  }

 private:
  const std::set<std::string> failingNames_;  // macOS names
};

}  // namespace

FaultHook parseFaultHook(std::string_view text) {
  FaultHook hook;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view name = trimmed(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (!name.empty()) apply(name, hook);
  }
  return hook;
}

std::unique_ptr<FileManager> makeFaultyFileManager(std::unique_ptr<FileManager> target,
                                                   const FileFaults& faults) {
  return std::make_unique<FaultyFileManager>(std::move(target), faults);
}

std::unique_ptr<ExtendedAttributes> makeFaultyExtendedAttributes(
    std::unique_ptr<ExtendedAttributes> target, const FileFaults& faults) {
  return std::make_unique<FaultyExtendedAttributes>(std::move(target), faults);
}

}  // namespace morvel::linux_platform
