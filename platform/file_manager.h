// The file operations of the install (NSFileManager defaultManager).
//
// Abstract so it can be mocked out for tests and so that the simulated Mac
// can perform the same primitives on Linux. Every operation that can fail
// throws morvel::Error carrying the platform's own description of the
// failure (the item, what failed and why), never a text of the caller's.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/url.h"

namespace morvel {

class FileManager {
 public:
  virtual ~FileManager() = default;

  // Copies the item at `from` (recursively for a folder, hidden items
  // included; a symbolic link as a link) to a new item at `to`.
  // Precondition: nothing exists at `to`; if something does, throws.
  // Not atomic: a failure may leave a partial copy at `to`.
  virtual void copyItem(const FileURL& from, const FileURL& to) = 0;

  // Moves the item at `from` to `to` within one volume, as one rename.
  // Throws when something exists at `to`.
  virtual void moveItem(const FileURL& from, const FileURL& to) = 0;

  // Replaces the item at `original` by the item at `replacement`, with no
  // backup item and no options, and returns the URL of the resulting item.
  // Both must be on one volume. Atomic where the volume can exchange two
  // items in one step (APFS on a Mac, renameat2's RENAME_EXCHANGE on Linux):
  // then at every instant `original` names a whole item, the old or the new
  // one. Where it can't, the platform falls back to two renames and
  // `original` names nothing between them. What is left at `replacement`
  // afterwards is unspecified: callers remove that URL when done.
  virtual FileURL replaceItem(const FileURL& original, const FileURL& replacement) = 0;

  // Removes the item at `url` with everything inside it; a symbolic link is
  // removed, never followed. Throws when nothing is there or when it cannot
  // be removed. Not atomic: the tree is removed item by item, so a reader may
  // see it partly gone, and a failure may leave part of it in place.
  virtual void removeItem(const FileURL& url) = 0;

  // Whether an item exists at `path`; a final symbolic link is followed, so a
  // dangling link reads as absent. Never throws.
  virtual bool fileExists(const std::string& path) = 0;
};

// A file manager that forwards every call to the one it owns, so that a
// wrapper (a fault injected for tests) overrides only the calls it changes,
// as LevelDB's EnvWrapper does for an Env.
class FileManagerWrapper : public FileManager {
 public:
  explicit FileManagerWrapper(std::unique_ptr<FileManager> target) : target_(std::move(target)) {}

  void copyItem(const FileURL& from, const FileURL& to) override { target_->copyItem(from, to); }
  void moveItem(const FileURL& from, const FileURL& to) override { target_->moveItem(from, to); }
  FileURL replaceItem(const FileURL& original, const FileURL& replacement) override {
    return target_->replaceItem(original, replacement);
  }
  void removeItem(const FileURL& url) override { target_->removeItem(url); }
  bool fileExists(const std::string& path) override { return target_->fileExists(path); }

 private:
  const std::unique_ptr<FileManager> target_;
};

}  // namespace morvel
