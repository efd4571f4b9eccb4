// Extended attributes of files on a Mac (see macos_attributes.h). Plain C++
// on the C library, built for a Mac only.
#include "tests/contract/macos_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace morvel::contract::macos {

// Sets and reads extended attributes through the C library's path calls. Reading goes in pairs of
// calls, one with a null buffer to learn a size and one to fetch the bytes, first for the list of
// names and then for each value. A failure to set throws with errno's text, while a failed read
// leaves an empty map or an empty value.
void setAttribute(const std::string& path, const std::string& name, const std::string& value) {
  if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW) != 0) {
    throw std::runtime_error("can't set " + name + " on " + path + ": " + std::strerror(errno));
  }
}

std::map<std::string, std::string> attributes(const std::string& path) {
  std::map<std::string, std::string> result;
  const ssize_t size = ::listxattr(path.c_str(), nullptr, 0, XATTR_NOFOLLOW);
  if (size <= 0) return result;
  std::vector<char> names(static_cast<std::size_t>(size));
  const ssize_t length = ::listxattr(path.c_str(), names.data(), names.size(), XATTR_NOFOLLOW);
  for (ssize_t at = 0; at < length;) {
    const std::string name(names.data() + at);
    // Names lie end to end, each closed by a NUL: for "a" and "bc", 5 bytes, `at` goes 0, 2, 5.
    at += static_cast<ssize_t>(name.size()) + 1;
    const ssize_t valueSize = ::getxattr(path.c_str(), name.c_str(), nullptr, 0, 0, XATTR_NOFOLLOW);
    std::string value(valueSize > 0 ? static_cast<std::size_t>(valueSize) : 0, '\0');
    if (valueSize > 0) {
      const ssize_t n =
          ::getxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0, XATTR_NOFOLLOW);
      value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    result[name] = value;
  }
  return result;
}

}  // namespace morvel::contract::macos
