/*
 * Reads and writes extended attributes through Linux's l…xattr calls, which act on a symbolic link
 * itself. attributes() lists the names and fetches each value with attribute().
 */
#include "tests/support/attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace morvel::test_support {

void setAttribute(const std::filesystem::path& path, const std::string& name,
                  const std::string& value) {
  if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
    throw std::runtime_error("can't set " + name + " on " + path.string() + ": " +
                             std::strerror(errno));
  }
}

std::optional<std::string> attribute(const std::filesystem::path& path, const std::string& name) {
  char value[4096];
  // A failure of any kind gives none, including a value longer than the 4096-byte buffer.
  const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

std::map<std::string, std::string> attributes(const std::filesystem::path& path) {
  std::map<std::string, std::string> result;
  char names[4096];
  const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
  // The names lie back to back, each ended by a NUL: "user.a" and "user.bc" give n = 15, and `at`
  // goes 0, 7, 15. A failed listing gives -1, so the loop is skipped and the map stays empty.
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    result[names + at] = attribute(path, names + at).value_or("<unreadable>");
  }
  return result;
}

}  // namespace morvel::test_support
