// Temporary folders and the files in them.
#pragma once

#include <filesystem>
#include <string>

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

// Writes `data` to `path`, replacing what was there and making the folders
// above it; throws std::runtime_error when it can't.
void writeFile(const std::filesystem::path& path, const std::string& data);

// The whole of the file at `path`; empty when it can't be read. For the
// files a test made or a run of the setup wrote, not for FIFOs.
std::string readFile(const std::filesystem::path& path);

}  // namespace morvel::test_support
