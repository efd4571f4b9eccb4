/*
 * Turns what is on disk into sorted strings, so that two trees or folders can be compared with ==.
 * listTree looks at the root without following a link, then runs one lambda either on the root
 * itself or on what lies under it. An item that can't be examined or a file that can't be opened
 * throws, so the listing doesn't silently lack it.
 */
#include "tests/e2e/tree_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace morvel::e2e {

namespace fs = std::filesystem;

std::vector<std::string> listTree(const fs::path& root) {
  std::vector<std::string> out;
  const fs::file_status top = fs::symlink_status(root);
  if (!fs::exists(top)) return out;
  std::vector<char> chunk(1 << 20);
  const auto describe = [&](const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    std::ostringstream line;
    // The mask keeps the set-ID and sticky bits too: 0644 prints as 644, 04755 as 4755. Without
    // std::dec the size below would come out in octal.
    line << path.lexically_relative(root).string() << " mode=" << std::oct << (st.st_mode & 07777)
         << std::dec;
    if (S_ISLNK(st.st_mode)) {
      line << " link=" << fs::read_symlink(path).string();
    } else if (S_ISDIR(st.st_mode)) {
      line << " dir";
    } else {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open " + path.string());
      // A digest of the digests of 1 MiB chunks.
      std::uint64_t size = 0;
      std::size_t digest = 0;
      for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<std::uint64_t>(n);
        const std::size_t part = std::hash<std::string_view>{}(
            std::string_view(chunk.data(), static_cast<std::size_t>(n)));
        // The product is taken before the XOR, so the same chunks in another order give another
        // digest.
        digest = digest * 1099511628211u ^ part;
      }
      close(fd);
      line << " size=" << size << " hash=" << std::hex << digest;
    }
    out.push_back(line.str());
  };
  // A file or a link at the root is listed as itself, as ".".
  if (!fs::is_directory(top)) {
    describe(root);
    return out;
  }
  // Links to folders are not entered. The root has no line of its own, so an empty folder lists as
  // empty, just as an absent one does.
  for (const auto& entry : fs::recursive_directory_iterator(root)) describe(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> entriesExcept(const fs::path& folder, const std::string& except) {
  std::vector<std::string> out;
  // Hidden names are included, and a missing folder throws.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != except) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace morvel::e2e
