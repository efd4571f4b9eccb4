// A file URL, kept as its absolute path.
//
// Only the two URL operations the setup needs are offered; they behave as
// Foundation's -URLByDeletingLastPathComponent and
// -URLByAppendingPathComponent: do on file URLs of absolute paths.
#pragma once

#include <string>
#include <utility>

namespace morvel {

class FileURL {
 public:
  FileURL() = default;
  explicit FileURL(std::string path) : path_(std::move(path)) {}

  const std::string& path() const noexcept { return path_; }

  // The folder that holds the item. "/" stays "/".
  FileURL deletingLastPathComponent() const;
  // The URL extended by one path component.
  FileURL appendingPathComponent(const std::string& component) const;

  friend bool operator==(const FileURL&, const FileURL&) = default;

 private:
  std::string path_;
};

}  // namespace morvel
