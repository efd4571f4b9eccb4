/*
 * Makes, reads and describes file system items for tests. The makers set permission bits with a
 * separate chmod, so the umask has no say in the final mode. Failed system calls go through
 * fail(), which turns errno into an exception. describeTree builds on statusOf and readFile to
 * give one line of text per item, keyed by relative path, so that two trees compare as plain maps.
 */
#include "tests/support/file_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace morvel::test_support {

namespace fs = std::filesystem;

namespace {

// Reads errno, so call it straight after the failed system call, before anything else can change
// it.
[[noreturn]] void fail(const fs::path& path, const std::string& what) {
  throw std::runtime_error("can't " + what + " " + path.string() + ": " + std::strerror(errno));
}

struct stat statusOf(const fs::path& path) {
  struct stat st {};
  // lstat looks at a link itself, so a dangling link can be described too.
  if (::lstat(path.c_str(), &st) != 0) fail(path, "look at");
  return st;
}

// The Mac's struct stat names its times apart from POSIX's.
const timespec& modificationOf(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

}  // namespace

void writeFile(const fs::path& path, const std::string& data, mode_t mode) {
  // A bare file name has no parent, and there is no folder to make for it.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in the check below.
    out.close();
    if (!out) throw std::runtime_error("can't write " + path.string());
  }
  if (::chmod(path.c_str(), mode) != 0) fail(path, "change the mode of");
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void makeFolder(const fs::path& path, mode_t mode) {
  // The umask can only take bits away from this mode; the chmod below sets the exact ones.
  if (::mkdir(path.c_str(), 0700) != 0) fail(path, "make the folder");
  if (::chmod(path.c_str(), mode) != 0) fail(path, "change the mode of");
}

void makeLink(const std::string& target, const fs::path& path) {
  if (::symlink(target.c_str(), path.c_str()) != 0) fail(path, "make the link");
}

void setTimes(const fs::path& path, timespec access, timespec modification) {
  const timespec times[2] = {access, modification};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(path, "set the times of");
  }
}

mode_t permissionsOf(const fs::path& path) {
  return static_cast<mode_t>(statusOf(path).st_mode & 07777);
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::map<std::string, std::string> describeTree(const fs::path& top,
                                                const AttributesOf& attributesOf,
                                                LinkTimes linkTimes) {
  std::map<std::string, std::string> items;
  auto describe = [&](const fs::path& item) {
    const struct stat st = statusOf(item);
    std::ostringstream text;
    // The type and mode print in octal, a plain 0644 file as 100644; the times after them need
    // decimal again.
    text << std::oct << (st.st_mode & (S_IFMT | 07777)) << std::dec;
    if (!S_ISLNK(st.st_mode) || linkTimes == LinkTimes::kCompared) {
      const timespec& modified = modificationOf(st);
      // The nanoseconds are not zero-padded, so 7 ns after second 5 reads "5.7": good for telling
      // times apart, not as a decimal fraction.
      text << " mtime " << modified.tv_sec << "." << modified.tv_nsec;
    }
    // std::hash is only sure to repeat within one run of the program, so descriptions must not be
    // stored and compared later.
    if (S_ISREG(st.st_mode)) text << " data " << std::hash<std::string>()(readFile(item));
    if (S_ISLNK(st.st_mode)) text << " -> " << fs::read_symlink(item).string();
    for (const auto& [name, value] : attributesOf(item.string())) {
      text << " " << name << "=" << value;
    }
    items[item.lexically_relative(top).string()] = text.str();
  };
  describe(top);
  // The iterator does not follow links to folders by default, so such a link is described but not
  // entered.
  for (const auto& entry : fs::recursive_directory_iterator(top)) describe(entry.path());
  return items;
}

}  // namespace morvel::test_support
