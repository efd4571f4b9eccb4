// Temporary folders. The files in them are written and read with the file
// kit, which comes with this header.
#pragma once

#include <string>

#include "tests/support/file_kit.h"

namespace morvel::test_support {

// A fresh folder under the temporary folder (TMPDIR when set), removed with
// everything in it when it goes. Clear any immutable flag inside first (an
// ImmutableFlag that dies before the folder does that).
class TempFolder {
 public:
  // The folder's name is `prefix` and six random characters.
  explicit TempFolder(const std::string& prefix = "morvel-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace morvel::test_support
