// A fresh folder for the contract tests (POSIX and the standard library
// only, so that both factories share it).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace morvel::contract {

class ScratchFolder {
 public:
  // A new folder named `prefix` and six random characters inside `parent`,
  // kept by its real path (on a Mac the temporary folder is reached through
  // the link /var, and a file manager may answer the path behind it).
  ScratchFolder(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("can't make a folder in " + parent);
    }
    char real[PATH_MAX];
    if (::realpath(pattern.c_str(), real) == nullptr) {
      std::filesystem::remove(pattern);
      throw std::runtime_error("can't resolve " + pattern);
    }
    path_ = real;
  }

  // Removes the folder with everything inside. A folder without write
  // permission keeps its entries from anyone but root, so every folder is
  // made writable first; links are never followed.
  ~ScratchFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
  }

  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace morvel::contract
