// The immutable flag (what chattr +i sets): a fault that stops root too.
#pragma once

#include <filesystem>

namespace morvel::test_support {

// Sets or clears FS_IMMUTABLE_FL on the file or folder at `path` (a final
// symbolic link is not followed). False where the file system or the
// privileges don't allow it.
bool setImmutableFlag(const std::filesystem::path& path, bool on);

// The flag set on a file or folder for the holder's lifetime. `active()` is
// false where it could not be set; the test then skips what needs it.
class ImmutableFlag {
 public:
  explicit ImmutableFlag(std::filesystem::path path);
  ~ImmutableFlag();
  ImmutableFlag(const ImmutableFlag&) = delete;
  ImmutableFlag& operator=(const ImmutableFlag&) = delete;

  bool active() const { return active_; }

 private:
  std::filesystem::path path_;
  bool active_ = false;
};

}  // namespace morvel::test_support
