#include "setup/install/install.h"

#include <string>

namespace morvel {

namespace {

constexpr const char* kStagingPrefix = ".morvel-";
constexpr const char* kStagingSuffix = ".app";
constexpr int kAttributeOptions = 0;  // follow a final symbolic link
constexpr int kAttributeStageErrorCode = 5;  // EIO
constexpr long kMissingSourceCode = 1;

// Removes whatever is left at the staging URL when it goes out of scope.
// The removal's own failure is ignored: it must never change the outcome.
class StagingCleanup {
 public:
  StagingCleanup(FileManager& fm, FileURL staging) : fm_(fm), staging_(std::move(staging)) {}
  StagingCleanup(const StagingCleanup&) = delete;
  StagingCleanup& operator=(const StagingCleanup&) = delete;
  ~StagingCleanup() {
    try {
      fm_.removeItem(staging_);
    } catch (...) {
      // Nothing there (the usual case after a placement) or not removable.
    }
  }

 private:
  FileManager& fm_;
  FileURL staging_;
};

void stripAttributes(const InstallEnvironment& env, const FileURL& staging) {
  for (const char* name : kStrippedAttributes) {
    const int error = env.attributes.removeAttribute(staging.path(), name, kAttributeOptions);
    if (error != 0 && error != ExtendedAttributes::kNoAttribute) {
      throw env.errors.posixError(kAttributeStageErrorCode);
    }
  }
}

}  // namespace

void install(const InstallEnvironment& env, const std::optional<FileURL>& source,
             const FileURL& dest) {
  if (!source) throw Error(kSetupErrorDomain, kMissingSourceCode, kMissingSourceDescription);

  const FileURL staging = dest.deletingLastPathComponent().appendingPathComponent(
      kStagingPrefix + env.uuids.uuidString() + kStagingSuffix);

  const StagingCleanup cleanup(env.fm, staging);
  env.fm.copyItem(*source, staging);
  stripAttributes(env, staging);
  if (env.fm.fileExists(dest.path())) {
    env.fm.replaceItem(dest, staging);
  } else {
    env.fm.moveItem(staging, dest);
  }
}

}  // namespace morvel
